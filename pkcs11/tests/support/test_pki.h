// OpenSSL helpers of the module tests: keys and certificates made on the spot,
// DigestInfo input, PKCS#1 v1.5 signing and verification against a certificate.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>

namespace p11test {

using Bytes = std::vector<uint8_t>;

struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::shared_ptr<EVP_PKEY>;

Pkey GenerateRsaKey(int bits);
Pkey GenerateEcKey();

// A self-signed X.509 certificate in DER. An empty commonName leaves the
// subject without a CN (it then holds an organisation name only).
Bytes MakeCertificate(const Pkey& key, const std::string& commonName, long serial);

// DER DigestInfo of `digest` for "sha1", "sha224", "sha256", "sha384", "sha512" or "md5".
Bytes DigestInfo(const std::string& hashName, const Bytes& digest);
Bytes Digest(const std::string& hashName, const Bytes& data);

// RSA PKCS#1 v1.5 signature over the given DigestInfo bytes (type-1 padding, no hashing).
Bytes SignDigestInfo(const Pkey& key, const Bytes& digestInfo);

// Verifies an RSA PKCS#1 v1.5 signature of `digest` (hash `hashName`) with the
// public key of the DER certificate.
bool VerifyWithCertificate(const Bytes& certificateDer, const std::string& hashName, const Bytes& digest,
                           const Bytes& signature);

// What OpenSSL reads from a DER certificate, in the encodings the module answers with.
struct CertificateParts {
    Bytes subject;         // whole Name element
    Bytes issuer;          // whole Name element
    Bytes serialNumber;    // whole INTEGER element
    Bytes modulus;         // big-endian, no leading zero bytes (empty unless RSA)
    Bytes publicExponent;  // big-endian, no leading zero bytes
};
CertificateParts PartsOf(const Bytes& certificateDer);

std::string Base64(const Bytes& bytes);
Bytes FromBase64(const std::string& text);
Bytes ToBytes(const std::string& text);

}  // namespace p11test
