/*
 * Implements each provider entry as look up the handle in the process context, check the arguments
 * in a fixed order, then answer. Entries that return bytes first set *pcbResult to 0, then to the
 * required size, and copy only once ValidateBufferSize accepts the caller's buffer. Public keys
 * come from GetEncodedPublicKey. SignHash also needs the key's bit length from the key object's
 * cache before it signs, and it maps client failures to CNG statuses through GetSecurityStatus.
 */
#include "key_storage.h"

#include <cstring>
#include <vector>

#include "ksp_properties.h"
#include "ksp_util.h"
#include "logger.h"
#include "utf16_text.h"

namespace {

// Only these two names are accepted, and both produce the same blob from GetEncodedPublicKey.
const char16_t kPublicBlob[] = u"PUBLICBLOB";
const char16_t kRsaPublicBlob[] = u"RSAPUBLICBLOB";

// ExportKey and SignHash accept a null pcbResult; the size is then not reported.
void storeResult(DWORD* pcbResult, DWORD value) {
    if (pcbResult != nullptr) *pcbResult = value;
}

}  // namespace

SECURITY_STATUS KeyStorage::OpenProvider(KspHandleValue* phProvider) {
    if (phProvider == nullptr) {
        LOG_ERR("[KSPOpenProvider] Invalid output pointer (phProvider is NULL). Exited with %s",
                "NTE_INVALID_PARAMETER");
        return NTE_INVALID_PARAMETER;
    }
    *phProvider = KspContext::Instance().NewProviderHandle();
    return ERROR_SUCCESS;
}

SECURITY_STATUS KeyStorage::FreeProvider(KspHandleValue hProvider) {
    // Handle 0 is treated as nothing to free and succeeds.
    if (hProvider == 0) return ERROR_SUCCESS;
    if (!KspContext::Instance().FreeProviderHandle(hProvider)) {
        LOG_ERR("[KSPFreeProvider] Unknown provider handle. Exited with %s", "NTE_INVALID_HANDLE");
        return NTE_INVALID_HANDLE;
    }
    return ERROR_SUCCESS;
}

SECURITY_STATUS KeyStorage::OpenKey(KspHandleValue hProvider, KspHandleValue* phKey, const char16_t* keyName) {
    if (phKey == nullptr || keyName == nullptr) return NTE_INVALID_PARAMETER;
    *phKey = 0;
    KspContext& context = KspContext::Instance();
    if (!context.IsProviderHandle(hProvider)) {
        LOG_ERR("[KSPOpenKey] Unknown provider handle. Exited with %s", "NTE_INVALID_HANDLE");
        return NTE_INVALID_HANDLE;
    }
    const KspHandleValue key = context.OpenKey(keyName);
    // OpenKey returns 0 only when the name is refused as too long.
    if (key == 0) return NTE_NO_KEY;
    *phKey = key;
    return ERROR_SUCCESS;
}

SECURITY_STATUS KeyStorage::FreeKey(KspHandleValue hKey) {
    if (hKey == 0) return ERROR_SUCCESS;
    if (!KspContext::Instance().FreeKeyHandle(hKey)) {
        LOG_ERR("[KSPFreeKey] Unknown key handle. Exited with %s", "NTE_INVALID_HANDLE");
        return NTE_INVALID_HANDLE;
    }
    return ERROR_SUCCESS;
}

SECURITY_STATUS KeyStorage::GetProviderProperty(const char16_t* property, uint8_t* pbOutput, DWORD cbOutput,
                                                DWORD* pcbResult) {
    if (property == nullptr || pcbResult == nullptr) return NTE_INVALID_PARAMETER;
    // Provider properties are resolved with no key object.
    return getProperty(providerPropertyResolverMap, nullptr, property, cbOutput, pcbResult, pbOutput);
}

SECURITY_STATUS KeyStorage::GetKeyProperty(KspHandleValue hKey, const char16_t* property, uint8_t* pbOutput,
                                           DWORD cbOutput, DWORD* pcbResult) {
    if (property == nullptr) {
        LOG_ERR("[KSPGetKeyProperty] Missing property value (pszProperty is NULL). Exited with %s",
                "NTE_INVALID_PARAMETER");
        return NTE_INVALID_PARAMETER;
    }
    // Converted before the pcbResult check so that its error line can name the property.
    const std::string propertyText = WideToUtf8(property);
    if (pcbResult == nullptr) {
        LOG_ERR("[KSPGetKeyProperty] Invalid output pointer (pcbResult is NULL). Called for property %s. "
                "Exited with %s",
                propertyText.c_str(), "NTE_INVALID_PARAMETER");
        return NTE_INVALID_PARAMETER;
    }
    *pcbResult = 0;
    const NoltKey* key = KspContext::Instance().KeyOf(hKey);
    if (key == nullptr) {
        LOG_ERR("[KSPGetKeyProperty] Missing key value (key is NULL). Called for property %s. Exited with %s",
                propertyText.c_str(), "NTE_INVALID_HANDLE");
        return NTE_INVALID_HANDLE;
    }
    LOG_DBG("[KSPGetKeyProperty] Calling get key property (%s) for key: %s", propertyText.c_str(),
            key->Name().c_str());
    return getProperty(keyPropertyResolverMap, key, property, cbOutput, pcbResult, pbOutput);
}

SECURITY_STATUS KeyStorage::ExportKey(KspHandleValue hKey, const char16_t* blobType, uint8_t* pbOutput,
                                      DWORD cbOutput, DWORD* pcbResult) {
    storeResult(pcbResult, 0);
    // The key is looked up before the blobType check only to name it in logs; an unknown handle is
    // reported only after the blob type passes.
    NoltKey* key = KspContext::Instance().KeyOf(hKey);
    if (blobType == nullptr) {
        LOG_ERR("[KSPExportKey] Blob type was not defined (pszBlobType is NULL). Called for key '%s'. Exited with %s",
                key == nullptr ? "" : key->Name().c_str(), "NTE_INVALID_PARAMETER");
        return NTE_INVALID_PARAMETER;
    }
    if (!Utf16Equal(blobType, kPublicBlob) && !Utf16Equal(blobType, kRsaPublicBlob)) {
        LOG_ERR("[KSPExportKey] Blob type '%s' is not supported. The supported types are: '%s' and '%s'. "
                "Exited with %s",
                WideToUtf8(blobType).c_str(), "PUBLICBLOB", "RSAPUBLICBLOB", "NTE_NOT_SUPPORTED");
        return NTE_NOT_SUPPORTED;
    }
    if (key == nullptr) {
        LOG_ERR("[KSPExportKey] Missing key value (key is NULL). Exited with %s", "NTE_INVALID_HANDLE");
        return NTE_INVALID_HANDLE;
    }
    LOG_DBG("[KSPExportKey] Calling GetEncodedPublicKey for key: %s", key->Name().c_str());
    BRM_STATUS status = BRM_STATUS_SUCCESS;
    const std::vector<uint8_t> blob = GetEncodedPublicKey(*key, status);
    if (status != BRM_STATUS_SUCCESS) {
        LOG_ERR("[KSPExportKey] Internal error during the encode of public key. Called for key '%s'.",
                key->Name().c_str());
        return GetSecurityStatus(status);
    }
    // Stored before the buffer check, so this size is what pcbResult holds when that check returns
    // early.
    const DWORD size = static_cast<DWORD>(blob.size());
    storeResult(pcbResult, size);
    SECURITY_STATUS result = ERROR_SUCCESS;
    if (!ValidateBufferSize(cbOutput, size, pbOutput, result)) return result;
    std::memcpy(pbOutput, blob.data(), size);
    return ERROR_SUCCESS;
}

SECURITY_STATUS KeyStorage::SignHash(KspHandleValue hKey, const Pkcs1PaddingInfo* paddingInfo,
                                     const uint8_t* pbHashValue, DWORD cbHashValue, uint8_t* pbSignature,
                                     DWORD cbSignature, DWORD* pcbResult, DWORD dwFlags) {
    storeResult(pcbResult, 0);
    NoltKey* key = KspContext::Instance().KeyOf(hKey);
    if (key == nullptr) {
        LOG_ERR("[KSPSignHash] Missing key value (key is NULL). Exited with %s", "NTE_INVALID_HANDLE");
        return NTE_INVALID_HANDLE;
    }
    // Order matters: flags with neither padding give NTE_BAD_FLAGS, and any flags that include PSS
    // give NTE_NOT_SUPPORTED, even when PKCS1 is also set.
    if ((dwFlags & (KSP_PAD_PKCS1 | KSP_PAD_PSS)) == 0) {
        LOG_ERR("[KSPSignHash] No valid padding was specified. Expected BCRYPT_PAD_PKCS1 or BCRYPT_PAD_PSS. "
                "Exited with %s",
                "NTE_BAD_FLAGS");
        return NTE_BAD_FLAGS;
    }
    if ((dwFlags & KSP_PAD_PSS) != 0) {
        LOG_ERR("[KSPSignHash] Padding BCRYPT_PAD_PSS is not supported for signing. Exited with %s",
                "NTE_NOT_SUPPORTED");
        return NTE_NOT_SUPPORTED;
    }
    if (paddingInfo == nullptr) {
        LOG_ERR("[KSPSignHash] Missing padding info (pPaddingInfo is NULL). Exited with %s", "NTE_INVALID_PARAMETER");
        return NTE_INVALID_PARAMETER;
    }
    if (pbHashValue == nullptr) {
        LOG_ERR("[KSPSignHash] Missing hash value (pbHashValue is NULL). Exited with %s", "NTE_INVALID_PARAMETER");
        return NTE_INVALID_PARAMETER;
    }
    if (cbHashValue == 0) {
        LOG_ERR("[KSPSignHash] Missing hash info (cbHashValue equals 0). Exited with %s", "NTE_INVALID_PARAMETER");
        return NTE_INVALID_PARAMETER;
    }

    // The signature size is taken from the cached bit length. When the cache is empty, the public
    // key is fetched first, its returned blob is discarded, and the cache is read again.
    PublicKeyInfo publicKey = key->PublicKey();
    if (!publicKey.loaded) {
        BRM_STATUS status = BRM_STATUS_SUCCESS;
        GetEncodedPublicKey(*key, status);
        if (status != BRM_STATUS_SUCCESS) {
            LOG_ERR("[KSPSignHash] Internal error during the encode of public key. Called for key '%s'.",
                    key->Name().c_str());
            return GetSecurityStatus(status);
        }
        publicKey = key->PublicKey();
    }
    // The bit length is converted to bytes, for example 2048 bits gives 256; this expected size is
    // checked against the caller's buffer before any signing round trip.
    const DWORD size = publicKey.keyBits >> 3;
    storeResult(pcbResult, size);
    SECURITY_STATUS result = ERROR_SUCCESS;
    if (!ValidateBufferSize(cbSignature, size, pbSignature, result)) return result;

    LOG_DBG("[KSPSignHash] Initial validation of KSPSignHash parameters successfully. Going to KspUtil::SignHash");
    std::vector<uint8_t> signature;
    const BRM_STATUS status = KspUtil::SignHash(*key, paddingInfo->algId, pbHashValue, cbHashValue, signature);
    if (status != BRM_STATUS_SUCCESS) {
        // Reset so a failed signing reports no bytes rather than the expected size.
        storeResult(pcbResult, 0);
        LOG_ERR("[KSPSignHash] Internal error during the signing of hash. Called for key '%s'.", key->Name().c_str());
        return GetSecurityStatus(status);
    }
    // A successful reply with nothing to return is no signature.
    if (signature.empty()) {
        storeResult(pcbResult, 0);
        LOG_ERR("[KSPSignHash] Empty signature received for key '%s'. Exited with %s", key->Name().c_str(),
                "HRESULT_FROM_WIN32(ERROR_INVALID_DATA)");
        return Win32Failure(ERROR_INVALID_DATA);
    }
    // The real length can differ from the expected one, so it is stored again and the buffer is
    // checked a second time before the copy.
    const DWORD signatureSize = static_cast<DWORD>(signature.size());
    storeResult(pcbResult, signatureSize);
    if (!ValidateBufferSize(cbSignature, signatureSize, pbSignature, result)) return result;
    std::memcpy(pbSignature, signature.data(), signatureSize);
    return ERROR_SUCCESS;
}
