// Helpers of the provider's entries that need no Windows call: the status
// translation, the buffer rule, the public key blob and hash signing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "brm_status.h"
#include "context.h"
#include "ncrypt_provider/security_status.h"
#include "nolt_client.h"

// The client's status as the status CNG receives; an unmapped one is logged and
// becomes NTE_INTERNAL_ERROR.
SECURITY_STATUS GetSecurityStatus(BRM_STATUS status);

// The two-call rule for caller-supplied output buffers. The caller has stored the
// needed `size` in *pcbResult; true: copy the answer now; false: return `status`
// (0 for a size query, NTE_BUFFER_TOO_SMALL for a short buffer).
bool ValidateBufferSize(DWORD cbOutput, DWORD size, const void* pbOutput, SECURITY_STATUS& status);

// The key's public key blob, fetched with "ExportKey" and cached on first use. On
// failure `status` holds the client's status and the result is empty.
std::vector<uint8_t> GetEncodedPublicKey(NoltKey& key, BRM_STATUS& status);

class KspUtil {
public:
    // The RSA public key blob ("RSA1" header, exponent, modulus) of an ExportKey
    // reply; `bitLength` receives 8 x the modulus byte count.
    static std::vector<uint8_t> EncodePublicKey(const ExportKeyResponse& response, uint32_t& bitLength);

    // Has Tavrin Desktop sign `hash` with the key. A NULL `algId` takes the
    // algorithm and digest from a DigestInfo in `hash`.
    static BRM_STATUS SignHash(const NoltKey& key, const char16_t* algId, const uint8_t* hash, DWORD hashLength,
                               std::vector<uint8_t>& signature);
};
