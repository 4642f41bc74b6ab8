/*
 * Turns the client's results into what CNG expects. BRM_STATUS codes become SECURITY_STATUS values
 * through a fixed map, caller buffers follow the two-call size rule, an ExportKey reply becomes an
 * RSA public key blob, and a hash becomes a signing request. GetEncodedPublicKey serves a key's
 * blob from the NoltKey cache when it is loaded. Otherwise it fetches the blob with
 * NoltNativeClient::ExportKey, encodes it with KspUtil::EncodePublicKey and stores it through
 * PublishPublicKey. KspUtil::SignHash settles the algorithm and the bytes to sign before calling
 * NoltNativeClient::SignHash.
 */
#include "ksp_util.h"

#include <cstring>
#include <map>

#include "der.h"
#include "logger.h"
#include "utf16_text.h"

namespace {

const uint32_t kRsaPublicMagic = 0x31415352;  // "RSA1"
// Six 32-bit little-endian fields, laid out as in BCRYPT_RSAKEY_BLOB: magic, bit length, exponent
// length, modulus length and the two prime lengths.
const size_t kBlobHeaderSize = 24;

// The Win32 codes travel as failing statuses (see Win32Failure).
const std::map<BRM_STATUS, SECURITY_STATUS> securityStatusMap = {
    {BRM_STATUS_SUCCESS, ERROR_SUCCESS},
    {BRM_STATUS_APP_NOT_RUNNING, SEC_E_INTERNAL_ERROR},
    {BRM_STATUS_TRANSPORT_ERROR, Win32Failure(ERROR_PIPE_NOT_CONNECTED)},
    {BRM_STATUS_APP_UNAVAILABLE, Win32Failure(ERROR_PIPE_NOT_CONNECTED)},
    {BRM_STATUS_INVALID_DATA, Win32Failure(ERROR_INVALID_DATA)},
    {BRM_STATUS_MISSING_FIELD, SEC_E_INVALID_TOKEN},
    {BRM_STATUS_UNKNOWN_ERROR, Win32Failure(ERROR_UNIDENTIFIED_ERROR)},
    {BRM_STATUS_USER_CANCELLED, Win32Failure(ERROR_CANCELLED)},
    {BRM_STATUS_UNSUPPORTED_ALGORITHM, NTE_BAD_ALGID},
    {BRM_STATUS_NO_MEMORY, NTE_NO_MEMORY},
};

// Writes the low byte first, whatever the machine's byte order.
void putLittleEndian32(uint8_t* out, uint32_t value) {
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
    out[2] = static_cast<uint8_t>(value >> 16);
    out[3] = static_cast<uint8_t>(value >> 24);
}

}  // namespace

SECURITY_STATUS GetSecurityStatus(BRM_STATUS status) {
    const auto found = securityStatusMap.find(status);
    if (found != securityStatusMap.end()) return found->second;
    LOG_ERR("[GetSecurityStatus] Could not map BRM_STATUS: %ld", static_cast<long>(status));
    // A status missing from the map still fails, since NTE_INTERNAL_ERROR is a failing code.
    return NTE_INTERNAL_ERROR;
}

bool ValidateBufferSize(DWORD cbOutput, DWORD size, const void* pbOutput, SECURITY_STATUS& status) {
    status = ERROR_SUCCESS;
    if (pbOutput == nullptr) {
        LOG_DBG("Null pbOutput. Returning size only: %lu", static_cast<unsigned long>(size));
        // A null buffer is a size query: the result is false with status still ERROR_SUCCESS,
        // whatever cbOutput says.
        return false;
    }
    // An exact fit passes: size 8 with cbOutput 8 copies, while cbOutput 7 gives
    // NTE_BUFFER_TOO_SMALL.
    if (cbOutput >= size) return true;
    LOG_ERR("[ValidateBufferSize] Value length(%lu) exceeds buffer size(%lu). Exited with %s",
            static_cast<unsigned long>(size), static_cast<unsigned long>(cbOutput), "NTE_BUFFER_TOO_SMALL");
    status = NTE_BUFFER_TOO_SMALL;
    return false;
}

std::vector<uint8_t> GetEncodedPublicKey(NoltKey& key, BRM_STATUS& status) {
    PublicKeyInfo cached = key.PublicKey();
    if (cached.loaded) {
        status = BRM_STATUS_SUCCESS;
        // cached is a local PublicKeyInfo, so moving its blob out does not empty the key's own
        // cache.
        return std::move(cached.blob);
    }
    // No lock is held across the round trip; when two threads fetch at once, the
    // first complete result is kept and both return it.
    ExportKeyResponse response;
    status = NoltNativeClient::ExportKey(key.Name(), &response);
    // On failure the key's cache stays unloaded, so the next call tries the round trip again.
    if (status != BRM_STATUS_SUCCESS) return {};
    uint32_t bits = 0;
    std::vector<uint8_t> blob = KspUtil::EncodePublicKey(response, bits);
    // The blob returned is the one PublishPublicKey hands back, which need not be the one encoded
    // just above.
    return key.PublishPublicKey(std::move(blob), bits).blob;
}

std::vector<uint8_t> KspUtil::EncodePublicKey(const ExportKeyResponse& response, uint32_t& bitLength) {
    LOG_DBG("[KspUtil::EncodePublicKey] Starting.");
    const std::vector<uint8_t>& exponent = response.rsaPublicExponent;
    const std::vector<uint8_t>& modulus = response.rsaModulus;
    // Every modulus byte counts as 8 bits, so a 384-byte modulus gives 3072.
    bitLength = static_cast<uint32_t>(modulus.size()) * 8u;
    LOG_DBG("[KspUtil::EncodePublicKey] Public Expoent Bytes size: %lu, Modulus Bytes size: %lu.",
            static_cast<unsigned long>(exponent.size()), static_cast<unsigned long>(modulus.size()));
    // Example: a 3-byte exponent and a 384-byte modulus give 24 + 3 + 384 = 411 bytes, with the
    // exponent at offset 24 and the modulus at 27. Zero-filling leaves the two prime lengths at 0.
    std::vector<uint8_t> blob(kBlobHeaderSize + exponent.size() + modulus.size(), 0);
    LOG_DBG("[KspUtil::EncodePublicKey] Calculated BLOB size: %lu. Starting to copy data to BLOB.",
            static_cast<unsigned long>(blob.size()));
    putLittleEndian32(&blob[0], kRsaPublicMagic);
    putLittleEndian32(&blob[4], bitLength);
    putLittleEndian32(&blob[8], static_cast<uint32_t>(exponent.size()));
    putLittleEndian32(&blob[12], static_cast<uint32_t>(modulus.size()));
    // cbPrime1 and cbPrime2 stay 0: a public key only.
    if (!exponent.empty()) std::memcpy(&blob[kBlobHeaderSize], exponent.data(), exponent.size());
    // Both parts are copied in the order the reply holds them; no byte reversal is done.
    if (!modulus.empty()) std::memcpy(&blob[kBlobHeaderSize + exponent.size()], modulus.data(), modulus.size());
    LOG_DBG("[KspUtil::EncodePublicKey] Completed successfully.");
    return blob;
}

BRM_STATUS KspUtil::SignHash(const NoltKey& key, const char16_t* algId, const uint8_t* hash, DWORD hashLength,
                             std::vector<uint8_t>& signature) {
    LOG_DBG("[KspUtil::SignHash] Starting. key name: '%s', algorithm: %s, hashLength: %lu. Going to KspUtil::SignHash",
            key.Name().c_str(), algId == nullptr ? "(null)" : WideToUtf8(algId).c_str(),
            static_cast<unsigned long>(hashLength));
    // With a null algId this text is empty until the DigestInfo supplies the name below.
    std::string algorithm = WideToUtf8(algId);
    std::vector<uint8_t> toSign(hash, hash + hashLength);
    if (algId == nullptr) {
        std::string recovered;
        std::vector<uint8_t> digest;
        // The DigestInfo is split into its algorithm name and its bare digest. For a 51-byte
        // SHA-256 DigestInfo, the bytes sent are the inner 32-byte digest.
        if (!Der::ParseDigestInfo(hash, hashLength, recovered, digest)) {
            LOG_ERR("[KspUtil::SignHash] Null algorithm and input is not a valid DigestInfo (hashLength: %lu). "
                    "Exited with %s",
                    static_cast<unsigned long>(hashLength), "BRM_STATUS_UNSUPPORTED_ALGORITHM");
            return BRM_STATUS_UNSUPPORTED_ALGORITHM;
        }
        LOG_DBG("[KspUtil::SignHash] Null algorithm: recovered '%s' from DigestInfo (%lu-byte digest)",
                recovered.c_str(), static_cast<unsigned long>(digest.size()));
        algorithm = std::move(recovered);
        toSign = std::move(digest);
    }
    LOG_DBG("[KspUtil::SignHash] Going to NoltNativeClient::SignHash");
    SignHashResponse response;
    const BRM_STATUS status = NoltNativeClient::SignHash(key.Name(), std::string(), algorithm, toSign, &response);
    // The client's status is returned as a BRM_STATUS, and signature is left untouched on failure.
    if (status != BRM_STATUS_SUCCESS) return status;
    LOG_DBG("[KspUtil::SignHash] Completed successfully. Signature size: %lu",
            static_cast<unsigned long>(response.signature.size()));
    signature = std::move(response.signature);
    return BRM_STATUS_SUCCESS;
}
