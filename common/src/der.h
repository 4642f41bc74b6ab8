// Forward-only DER walker for certificates and DigestInfo structures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct CertFields {
    std::vector<uint8_t> serialNumber;    // whole INTEGER element
    std::vector<uint8_t> issuer;          // whole Name element
    std::vector<uint8_t> subject;         // whole Name element
    std::vector<uint8_t> modulus;         // leading zero bytes removed; empty: not RSA
    std::vector<uint8_t> publicExponent;  // leading zero bytes removed
};

namespace Der {
bool ParseDigestInfo(const uint8_t* data, size_t dataLen, std::string& hashName, std::vector<uint8_t>& digest);
bool ParseCertificateFields(const std::vector<uint8_t>& certificate, CertFields& fields);
std::string ExtractCommonName(const std::vector<uint8_t>& name);
}  // namespace Der
