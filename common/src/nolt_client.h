// Client side of the JSON command protocol with Tavrin Desktop.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "brm_status.h"

struct NoltCertificate {
    std::string keyId;
    std::string serialNumber;       // empty when the entry has none
    std::vector<uint8_t> content;   // certificate DER
};

struct ListCertificatesResponse {
    std::vector<NoltCertificate> certificates;
};

struct SignHashResponse {
    std::string keyId;
    std::vector<uint8_t> signature;
};

struct ExportKeyResponse {
    std::string keyId;
    std::vector<uint8_t> rsaPublicExponent;
    std::vector<uint8_t> rsaModulus;
};

// Every operation returns a status and never throws.
class NoltNativeClient {
public:
    static BRM_STATUS ListCertificates(ListCertificatesResponse* response);
    static BRM_STATUS SignHash(const std::string& keyId, const std::string& serialNumber,
                               const std::string& hashAlgorithm, const std::vector<uint8_t>& hash,
                               SignHashResponse* response);
    static BRM_STATUS ExportKey(const std::string& keyId, ExportKeyResponse* response);
};
