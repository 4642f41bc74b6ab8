// Feeds arbitrary bytes to the DER reader as a DigestInfo, as a certificate and as
// a Name, and checks what it claims to have read against the input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "der.h"

namespace {

void require(bool condition) {
    if (!condition) __builtin_trap();
}

bool isKnownDigestName(const std::string& name) {
    return name == "md5" || name == "sha1" || name == "sha224" || name == "sha256" || name == "sha384" ||
           name == "sha512";
}

// True when `part` occurs as a contiguous run inside `whole`.
bool isInside(const std::vector<uint8_t>& part, const uint8_t* whole, size_t size) {
    // An empty part counts as found, so empty fields pass the check.
    if (part.empty()) return true;
    if (part.size() > size) return false;
    // The scan tries every start offset, and i + part.size() <= size keeps memcmp inside the
    // input.
    for (size_t i = 0; i + part.size() <= size; ++i) {
        if (std::memcmp(whole + i, part.data(), part.size()) == 0) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string hashName;
    std::vector<uint8_t> digest;
    if (Der::ParseDigestInfo(data, size, hashName, digest)) {
        require(isKnownDigestName(hashName));
        // The digest sits inside at least six more bytes of DigestInfo encoding, so it can never
        // be within six bytes of the input's whole size.
        require(!digest.empty() && digest.size() + 6 <= size);
        // The digest must be copied out of the input, not made up, so it has to appear as a run of
        // input bytes.
        require(isInside(digest, data, size));
    }

    const std::vector<uint8_t> bytes(data, data + size);
    CertFields fields;
    if (Der::ParseCertificateFields(bytes, fields)) {
        // 0x02 and 0x30 are the DER tags for INTEGER and SEQUENCE, so the serial must come back as
        // a whole INTEGER and the names as whole SEQUENCEs, tag included.
        require(!fields.serialNumber.empty() && fields.serialNumber[0] == 0x02);
        require(!fields.issuer.empty() && fields.issuer[0] == 0x30);
        require(!fields.subject.empty() && fields.subject[0] == 0x30);
        require(isInside(fields.serialNumber, data, size));
        require(isInside(fields.issuer, data, size));
        require(isInside(fields.subject, data, size));
        require(isInside(fields.modulus, data, size));
        require(isInside(fields.publicExponent, data, size));
        const std::string subjectName = Der::ExtractCommonName(fields.subject);
        // A common name read from a Name must be strictly shorter than that Name's encoding.
        require(subjectName.size() < fields.subject.size());
        // The issuer's result is discarded; this call only has to run without crashing.
        Der::ExtractCommonName(fields.issuer);
    }

    // The raw input is also read as a Name, and any text that comes back must be bytes copied from
    // the input.
    const std::string commonName = Der::ExtractCommonName(bytes);
    require(isInside(std::vector<uint8_t>(commonName.begin(), commonName.end()), data, size));
    return 0;
}
