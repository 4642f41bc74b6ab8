// The private-key operations the stand-in offers: RSA PKCS#1 v1.5 signing of
// a DigestInfo, and the RSA public key's numbers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <openssl/evp.h>

namespace standin {

bool IsRsaKey(EVP_PKEY* key);

// Signs the DER DigestInfo with PKCS#1 v1.5 (block type 1) padding. The
// signature is as long as the modulus.
bool SignDigestInfo(EVP_PKEY* key, const std::vector<std::uint8_t>& digestInfo,
                    std::vector<std::uint8_t>& signature, std::string& error);

// Public exponent and modulus, big-endian, without leading zero bytes.
bool ExportRsaPublicNumbers(EVP_PKEY* key, std::vector<std::uint8_t>& exponent,
                            std::vector<std::uint8_t>& modulus);

}  // namespace standin
