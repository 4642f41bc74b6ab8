// Independent OpenSSL checks of what the stand-in sends: certificates,
// public keys and signatures.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace standin_test {

using Bytes = std::vector<std::uint8_t>;

struct X509Deleter { void operator()(X509* cert) const { X509_free(cert); } };
using Certificate = std::unique_ptr<X509, X509Deleter>;

// Strict RFC 4648 decoding (OpenSSL's); throws on malformed input.
Bytes DecodeBase64(const std::string& text);
std::string EncodeBase64(const Bytes& data);

// Padded, no white space, only alphabet characters: what a strict decoder wants.
bool IsStrictBase64(const std::string& text);

Certificate ParseCertificate(const Bytes& der);

// The digest of `message` with OpenSSL's digest of that name ("SHA256", "MD5", ...).
Bytes Digest(const std::string& opensslName, const std::string& message);

// Verifies an RSA PKCS#1 v1.5 signature over `digest` with the certificate's
// public key; OpenSSL builds the DigestInfo itself.
bool VerifySignature(X509* certificate, const std::string& opensslDigestName, const Bytes& digest,
                     const Bytes& signature);

std::string CommonName(X509* certificate);
int KeyBits(X509* certificate);

// The certificate's RSA public exponent and modulus, big-endian, no leading zeros.
Bytes RsaExponent(X509* certificate);
Bytes RsaModulus(X509* certificate);

}  // namespace standin_test
