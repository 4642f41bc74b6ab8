/*
 * Answers CNG's property queries from two constant tables that map an exact property name to a
 * resolver routine. getProperty checks the name's length, takes the resolver from whichever table
 * the caller passes (key or provider), clears the output buffer and lets the resolver write. Each
 * resolver ends in commonGetString or commonGetWord. These store the needed size in *pcbResult
 * first and copy only when ValidateBufferSize allows, so a call with a null buffer learns the size
 * and a second call fetches the value. Only the length and name resolvers read their key argument.
 */
#include "ksp_properties.h"

#include <cstring>

#include "ksp_util.h"
#include "logger.h"
#include "utf16_text.h"

const char16_t kProviderName[] = u"Tavrin Key Storage Provider";

namespace {

const char16_t kRsa[] = u"RSA";
const DWORD kDefaultKeyBits = 2048;
const DWORD kImplHardware = 1;     // NCRYPT_IMPL_HARDWARE_FLAG
const DWORD kProviderVersion = 9;

SECURITY_STATUS answerRsa(const NoltKey*, DWORD cbOutput, DWORD* pcbResult, uint8_t* pbOutput) {
    return commonGetString(kRsa, cbOutput, pcbResult, pbOutput);
}

SECURITY_STATUS answerZero(const NoltKey*, DWORD cbOutput, DWORD* pcbResult, uint8_t* pbOutput) {
    return commonGetWord(0, cbOutput, pcbResult, pbOutput);
}

// 2048 until the key's public key has been fetched.
SECURITY_STATUS answerKeyLength(const NoltKey* key, DWORD cbOutput, DWORD* pcbResult, uint8_t* pbOutput) {
    // The snapshot is taken on every query, so once a 384-byte modulus has been fetched the answer
    // becomes 3072.
    const PublicKeyInfo publicKey = key->PublicKey();
    return commonGetWord(publicKey.loaded ? publicKey.keyBits : kDefaultKeyBits, cbOutput, pcbResult, pbOutput);
}

SECURITY_STATUS answerKeyName(const NoltKey* key, DWORD cbOutput, DWORD* pcbResult, uint8_t* pbOutput) {
    return commonGetString(key->WideName(), cbOutput, pcbResult, pbOutput);
}

// Gives the same status as an unknown name, but without getProperty's error log.
SECURITY_STATUS answerNotSupported(const NoltKey*, DWORD, DWORD*, uint8_t*) { return NTE_NOT_SUPPORTED; }

SECURITY_STATUS answerProviderName(const NoltKey*, DWORD cbOutput, DWORD* pcbResult, uint8_t* pbOutput) {
    return commonGetString(kProviderName, cbOutput, pcbResult, pbOutput);
}

SECURITY_STATUS answerImplType(const NoltKey*, DWORD cbOutput, DWORD* pcbResult, uint8_t* pbOutput) {
    return commonGetWord(kImplHardware, cbOutput, pcbResult, pbOutput);
}

SECURITY_STATUS answerMaxNameLength(const NoltKey*, DWORD cbOutput, DWORD* pcbResult, uint8_t* pbOutput) {
    return commonGetWord(static_cast<DWORD>(BRM_MAX_NAME_LEN), cbOutput, pcbResult, pbOutput);
}

SECURITY_STATUS answerVersion(const NoltKey*, DWORD cbOutput, DWORD* pcbResult, uint8_t* pbOutput) {
    return commonGetWord(kProviderVersion, cbOutput, pcbResult, pbOutput);
}

}  // namespace

// "Name" is in both tables with different resolvers, and the table passed to getProperty decides
// which one answers. Lookup is exact, so letter case must match.
const PropertyResolverMap keyPropertyResolverMap = {
    {u"Algorithm Name", answerRsa},
    {u"Algorithm Group", answerRsa},
    {u"Export Policy", answerZero},
    {u"Key Type", answerZero},
    {u"Length", answerKeyLength},
    {u"PublicKeyLength", answerKeyLength},
    {u"CLR IsEphemeral", answerNotSupported},
    {u"Name", answerKeyName},
    {u"Unique Name", answerKeyName},
};

const PropertyResolverMap providerPropertyResolverMap = {
    {u"Name", answerProviderName},
    {u"Impl Type", answerImplType},
    {u"Max Name Length", answerMaxNameLength},
    {u"Version", answerVersion},
};

SECURITY_STATUS getProperty(const PropertyResolverMap& table, const NoltKey* key, const char16_t* name,
                            DWORD cbOutput, DWORD* pcbResult, uint8_t* pbOutput) {
    *pcbResult = 0;
    const size_t length = Utf16Length(name);
    // The limit counts code units before the terminator: a 63-unit name passes and a 64-unit name
    // is refused.
    if (length >= KSP_MAX_PROPERTY_NAME) {
        LOG_ERR("[getProperty] Property length '%s' exceeds maximum allowed limit of %d characters. Exited with %s",
                WideToUtf8(name).c_str(), static_cast<int>(KSP_MAX_PROPERTY_NAME), "NTE_INVALID_PARAMETER");
        return NTE_INVALID_PARAMETER;
    }
    const auto found = table.find(std::u16string(name, length));
    if (found == table.end()) {
        LOG_ERR("[getProperty] No resolver for requested property: '%s'. Exited with %s", WideToUtf8(name).c_str(),
                "NTE_NOT_SUPPORTED");
        return NTE_NOT_SUPPORTED;
    }
    // The whole buffer is zeroed, so bytes past the answer read 0. This happens only once a
    // resolver is found, so a refused name leaves the buffer untouched.
    if (pbOutput != nullptr && cbOutput > 0) std::memset(pbOutput, 0, cbOutput);
    LOG_DBG("[getProperty] The %s property was validated and a resolver was found. The resolver will then be used.",
            WideToUtf8(name).c_str());
    return found->second(key, cbOutput, pcbResult, pbOutput);
}

SECURITY_STATUS commonGetString(const char16_t* value, DWORD cbOutput, DWORD* pcbResult, uint8_t* pbOutput) {
    // The size includes the terminator: u"RSA" needs (3 + 1) × 2 = 8 bytes.
    const DWORD size = static_cast<DWORD>((Utf16Length(value) + 1) * sizeof(char16_t));
    *pcbResult = size;
    LOG_DBG("[commonGetString] valueSize: %lu, cbOutput: %lu. Going to ValidateBufferSize",
            static_cast<unsigned long>(size), static_cast<unsigned long>(cbOutput));
    SECURITY_STATUS status = ERROR_SUCCESS;
    // Returning here leaves *pcbResult holding the size, both for a size query and for a short
    // buffer.
    if (!ValidateBufferSize(cbOutput, size, pbOutput, status)) return status;
    std::memcpy(pbOutput, value, size);
    LOG_INF("[commonGetString] pbOutput value set: %s", WideToUtf8(value).c_str());
    return ERROR_SUCCESS;
}

SECURITY_STATUS commonGetWord(DWORD value, DWORD cbOutput, DWORD* pcbResult, uint8_t* pbOutput) {
    // Always 4 bytes whatever the value; a 2-byte buffer gets NTE_BUFFER_TOO_SMALL with *pcbResult
    // = 4.
    const DWORD size = sizeof(uint32_t);
    *pcbResult = size;
    LOG_DBG("[commonGetWord] valueSize: %lu, cbOutput: %lu. Going to ValidateBufferSize",
            static_cast<unsigned long>(size), static_cast<unsigned long>(cbOutput));
    SECURITY_STATUS status = ERROR_SUCCESS;
    if (!ValidateBufferSize(cbOutput, size, pbOutput, status)) return status;
    const uint32_t word = value;
    std::memcpy(pbOutput, &word, size);  // the machine's byte order: little-endian on every build
    LOG_INF("[commonGetWord] pbOutput value set: %lu", static_cast<unsigned long>(value));
    return ERROR_SUCCESS;
}
