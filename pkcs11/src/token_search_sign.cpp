// Token: object search (C_FindObjectsInit, C_FindObjects, C_FindObjectsFinal) and
// CKM_RSA_PKCS signing of DigestInfo input (C_SignInit, C_Sign).
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "der.h"
#include "logger.h"
#include "nolt_client.h"
#include "status_translation.h"
#include "token.h"

namespace {

// An RSA signature is an octet string exactly as long as the modulus. A shorter
// one (its leading zero bytes dropped by the signer) is padded back with zero
// bytes; a longer one is accepted only when the surplus leading bytes are zero.
// An empty signature, or one with a non-zero surplus, cannot be fitted.
bool fitToModulusLength(std::vector<uint8_t>& signature, size_t modulusLength) {
    if (signature.empty()) return false;
    if (signature.size() < modulusLength) {
        signature.insert(signature.begin(), modulusLength - signature.size(), 0);
        return true;
    }
    const auto surplusEnd = signature.begin() + static_cast<std::ptrdiff_t>(signature.size() - modulusLength);
    if (!std::all_of(signature.begin(), surplusEnd, [](uint8_t byte) { return byte == 0; })) return false;
    signature.erase(signature.begin(), surplusEnd);
    return true;
}

}  // namespace

CK_RV Token::FindObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) {
    if (pTemplate == nullptr && ulCount > 0) return CKR_ARGUMENTS_BAD;
    return whileInitialized([&]() -> CK_RV {
        P11Session* session = findSession(hSession);
        if (session == nullptr) return CKR_SESSION_HANDLE_INVALID;
        if (session->findActive) return CKR_OPERATION_ACTIVE;

        // Every search asks Tavrin Desktop afresh; a failed listing leaves nothing
        // present. A search that runs out of memory changes nothing the host can
        // see: every entry gets back the state it had, and the host's handles
        // their objects.
        const std::vector<bool> wasPresent = presentStates();
        std::vector<CK_OBJECT_HANDLE> results;
        try {
            const CK_RV refreshed = refreshCertificates();
            if (refreshed != CKR_OK) return refreshed;
            results = matchingHandles(pTemplate, ulCount);
        } catch (...) {
            restorePresentStates(wasPresent);
            throw;
        }
        session->findResults = std::move(results);
        session->findCursor = 0;
        session->findActive = true;
        LOG_DBG("[C_FindObjectsInit] %zu objects matched", session->findResults.size());
        return CKR_OK;
    });
}

// Ordered by registry position and, within one entry, certificate, public key, private key.
std::vector<CK_OBJECT_HANDLE> Token::matchingHandles(CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) const {
    std::vector<CK_OBJECT_HANDLE> results;
    for (size_t position = 0; position < registry.size(); ++position) {
        if (!registry[position].present) continue;
        const CK_OBJECT_HANDLE first = static_cast<CK_OBJECT_HANDLE>(objectsPerEntry * position + 1);
        for (CK_OBJECT_HANDLE handle = first; handle < first + objectsPerEntry; ++handle) {
            if (matchesTemplate(handle, pTemplate, ulCount)) results.push_back(handle);
        }
    }
    return results;
}

CK_RV Token::FindObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject, CK_ULONG ulMaxObjectCount,
                         CK_ULONG_PTR pulObjectCount) {
    if (phObject == nullptr || pulObjectCount == nullptr) return CKR_ARGUMENTS_BAD;
    return whileInitialized([&]() -> CK_RV {
        P11Session* session = findSession(hSession);
        if (session == nullptr) return CKR_SESSION_HANDLE_INVALID;
        if (!session->findActive) return CKR_OPERATION_NOT_INITIALIZED;

        const size_t remaining = session->findResults.size() - session->findCursor;
        const size_t count = std::min(remaining, static_cast<size_t>(ulMaxObjectCount));
        const auto begin = session->findResults.begin() + static_cast<std::ptrdiff_t>(session->findCursor);
        std::copy(begin, begin + static_cast<std::ptrdiff_t>(count), phObject);
        session->findCursor += count;
        *pulObjectCount = static_cast<CK_ULONG>(count);
        return CKR_OK;
    });
}

CK_RV Token::FindObjectsFinal(CK_SESSION_HANDLE hSession) {
    return whileInitialized([&]() -> CK_RV {
        P11Session* session = findSession(hSession);
        if (session == nullptr) return CKR_SESSION_HANDLE_INVALID;
        if (!session->findActive) return CKR_OPERATION_NOT_INITIALIZED;
        session->findActive = false;
        std::vector<CK_OBJECT_HANDLE>().swap(session->findResults);
        session->findCursor = 0;
        return CKR_OK;
    });
}

CK_RV Token::SignInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    if (pMechanism == nullptr) return CKR_ARGUMENTS_BAD;
    return whileInitialized([&]() -> CK_RV {
        P11Session* session = findSession(hSession);
        if (session == nullptr) return CKR_SESSION_HANDLE_INVALID;
        if (session->signActive) return CKR_OPERATION_ACTIVE;
        if (pMechanism->mechanism != CKM_RSA_PKCS) return CKR_MECHANISM_INVALID;
        ObjectRef key;
        if (!certFromHandle(hKey, key)) return CKR_KEY_HANDLE_INVALID;
        if (key.objectClass != CKO_PRIVATE_KEY) return CKR_KEY_TYPE_INCONSISTENT;
        session->signActive = true;
        session->signKey = hKey;
        return CKR_OK;
    });
}

CK_RV Token::Sign(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                  CK_ULONG_PTR pulSignatureLen) {
    if (pData == nullptr || pulSignatureLen == nullptr) return CKR_ARGUMENTS_BAD;
    return whileInitialized([&]() -> CK_RV {
        P11Session* session = findSession(hSession);
        if (session == nullptr) return CKR_SESSION_HANDLE_INVALID;
        if (!session->signActive) return CKR_OPERATION_NOT_INITIALIZED;

        ObjectRef key;
        if (!certFromHandle(session->signKey, key)) {
            session->signActive = false;
            return CKR_KEY_HANDLE_INVALID;
        }
        const P11Certificate& entry = *key.entry;
        const CK_ULONG size = static_cast<CK_ULONG>(entry.modulus.size());

        // Size queries are answered from the modulus and keep the operation active.
        if (pSignature == nullptr) {
            *pulSignatureLen = size;
            return CKR_OK;
        }
        if (*pulSignatureLen < size) {
            *pulSignatureLen = size;
            return CKR_BUFFER_TOO_SMALL;
        }

        // From here on the operation ends with this call, whatever the outcome
        // (a failure that interrupts the call included).
        struct OperationEnd {
            P11Session& session;
            ~OperationEnd() { session.signActive = false; }
        } operationEnd{*session};

        std::string hashName;
        std::vector<uint8_t> digest;
        if (!Der::ParseDigestInfo(pData, ulDataLen, hashName, digest)) {
            LOG_ERR("[C_Sign] Data is not a supported DigestInfo structure");
            return CKR_DATA_INVALID;
        }

        LOG_INF("[C_Sign] Signing %s hash with keyId %s", hashName.c_str(), entry.keyId.c_str());
        SignHashResponse response;
        const BRM_STATUS status = NoltNativeClient::SignHash(entry.keyId, entry.serialNumber, hashName, digest, &response);
        if (status != BRM_STATUS_SUCCESS) {
            LOG_ERR("[C_Sign] SignHash failed with status %ld", static_cast<long>(status));
            return CkRvFromClientStatus(status);
        }
        std::vector<uint8_t>& signature = response.signature;
        if (signature.size() != size) {
            LOG_WRN("[C_Sign] Signature size (%zu) differs from modulus size (%lu)", signature.size(),
                    static_cast<unsigned long>(size));
            if (!fitToModulusLength(signature, size)) {
                LOG_ERR("[C_Sign] Signature of %zu bytes cannot be brought to the modulus size", signature.size());
                return CKR_DEVICE_ERROR;
            }
        }
        std::memcpy(pSignature, signature.data(), size);
        *pulSignatureLen = size;
        return CKR_OK;
    });
}
