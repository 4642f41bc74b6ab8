// Forward-only DER walker: follows one fixed path through a certificate or a
// DigestInfo, checks tags and lengths on that path and skips everything else.
// Every element must fit inside the bytes left in its enclosing element.
#include "der.h"

#include <cstring>

#include "logger.h"
#include "util.h"

namespace {

// One DER element as readTlv found it. `value` points into the caller's buffer and owns nothing.
// `headerLength` counts the tag and length octets, so totalLength() is the element's whole size
// and end() is where the next sibling starts.
struct Tlv {
    uint8_t tag = 0;
    size_t headerLength = 0;
    size_t length = 0;
    const uint8_t* value = nullptr;

    size_t totalLength() const { return headerLength + length; }
    const uint8_t* end() const { return value + length; }
};

// A supported digest: the OID content bytes to compare against, and the name that ParseDigestInfo
// hands back.
struct DigestAlgorithm {
    const uint8_t* oid;
    size_t oidLength;
    const char* name;
};

const uint8_t OID_MD5[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x05};
const uint8_t OID_SHA1[] = {0x2B, 0x0E, 0x03, 0x02, 0x1A};
const uint8_t OID_SHA224[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x04};
const uint8_t OID_SHA256[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
const uint8_t OID_SHA384[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02};
const uint8_t OID_SHA512[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03};
const uint8_t OID_RSA_ENCRYPTION[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};

// ParseDigestInfo searches this in order and takes the first exact byte match.
const DigestAlgorithm digestAlgorithms[] = {
    {OID_MD5, sizeof(OID_MD5), "md5"},          {OID_SHA1, sizeof(OID_SHA1), "sha1"},
    {OID_SHA224, sizeof(OID_SHA224), "sha224"}, {OID_SHA256, sizeof(OID_SHA256), "sha256"},
    {OID_SHA384, sizeof(OID_SHA384), "sha384"}, {OID_SHA512, sizeof(OID_SHA512), "sha512"},
};

constexpr uint8_t TAG_INTEGER = 0x02;
constexpr uint8_t TAG_BIT_STRING = 0x03;
constexpr uint8_t TAG_OCTET_STRING = 0x04;
constexpr uint8_t TAG_OID = 0x06;
constexpr uint8_t TAG_SEQUENCE = 0x30;
constexpr uint8_t TAG_SET = 0x31;
constexpr uint8_t TAG_EXPLICIT_VERSION = 0xA0;

// The tag is one byte, taken as it stands. A length byte below 0x80 is the length itself.
// Otherwise its low bits count 1 to 4 big-endian length octets: 0x82 0x01 0x00 gives headerLength
// 4 and length 256. Fails, leaving `out` untouched, when the header or value would run past
// `available`.
bool readTlv(const uint8_t* data, size_t available, Tlv& out) {
    if (data == nullptr || available < 2) return false;
    const uint8_t tag = data[0];
    const uint8_t first = data[1];
    size_t headerLength = 2;
    size_t length = first;
    if (first >= 0x80) {
        const size_t lengthOctets = first & 0x7F;
        if (lengthOctets < 1 || lengthOctets > 4) return false;
        headerLength = 2 + lengthOctets;
        if (headerLength > available) return false;
        length = 0;
        for (size_t i = 0; i < lengthOctets; ++i) length = (length << 8) | data[2 + i];
    }
    // Cannot underflow: headerLength is at most `available` in both forms (2 <= available was
    // checked first).
    if (length > available - headerLength) return false;
    out.tag = tag;
    out.headerLength = headerLength;
    out.length = length;
    out.value = data + headerLength;
    return true;
}

// Reads the element that starts at `cursor` inside [cursor, limit).
bool readNext(const uint8_t* cursor, const uint8_t* limit, Tlv& out) {
    return readTlv(cursor, static_cast<size_t>(limit - cursor), out);
}

// The lengths are compared first, so memcmp never reads past either side. A zero-length match
// skips memcmp, where `value` may sit at the buffer's end.
bool sameBytes(const Tlv& element, const uint8_t* bytes, size_t length) {
    return element.length == length && (length == 0 || std::memcmp(element.value, bytes, length) == 0);
}

// Strips leading zero octets but keeps at least one. For example 00 00 01 00 01 becomes 01 00 01,
// and a lone 00 stays 00. A zero-length INTEGER yields an empty vector.
void assignIntegerValue(const Tlv& integer, std::vector<uint8_t>& out) {
    const uint8_t* begin = integer.value;
    size_t length = integer.length;
    while (length > 1 && *begin == 0x00) {
        ++begin;
        --length;
    }
    out.assign(begin, begin + length);
}

// Walks SubjectPublicKeyInfo along one path and returns quietly at the first mismatch, so the
// modulus and exponent are only written once both INTEGERs were found. Only the algorithm OID is
// checked; any parameters after it are ignored.
void parseRsaPublicKey(const Tlv& subjectPublicKeyInfo, CertFields& fields) {
    const uint8_t* limit = subjectPublicKeyInfo.end();
    Tlv algorithm;
    if (!readNext(subjectPublicKeyInfo.value, limit, algorithm) || algorithm.tag != TAG_SEQUENCE) return;
    Tlv oid;
    if (!readNext(algorithm.value, algorithm.end(), oid) || oid.tag != TAG_OID) return;
    if (!sameBytes(oid, OID_RSA_ENCRYPTION, sizeof(OID_RSA_ENCRYPTION))) return;

    Tlv bitString;
    if (!readNext(algorithm.end(), limit, bitString) || bitString.tag != TAG_BIT_STRING) return;
    // The first BIT STRING content octet counts unused bits. Only 0 is accepted, and at least one
    // byte must follow it.
    if (bitString.length < 2 || bitString.value[0] != 0x00) return;

    Tlv rsaPublicKey;
    if (!readNext(bitString.value + 1, bitString.end(), rsaPublicKey) || rsaPublicKey.tag != TAG_SEQUENCE) return;
    Tlv modulus;
    if (!readNext(rsaPublicKey.value, rsaPublicKey.end(), modulus) || modulus.tag != TAG_INTEGER) return;
    Tlv exponent;
    if (!readNext(modulus.end(), rsaPublicKey.end(), exponent) || exponent.tag != TAG_INTEGER) return;

    assignIntegerValue(modulus, fields.modulus);
    assignIntegerValue(exponent, fields.publicExponent);
}

void logMalformedDigestInfo(const uint8_t* data, size_t dataLen) {
    LOG_ERR("[ParseDigestInfo] Malformed DigestInfo (dataLen: %zu, content: %s)", dataLen,
            Util::BytesToHex(data, dataLen).c_str());
}

}  // namespace

namespace Der {

// The input must be exactly one SEQUENCE (totalLength equals dataLen), so trailing bytes are
// rejected. hashName is set before the digest is read, so a later failure can leave hashName
// changed while digest is untouched.
bool ParseDigestInfo(const uint8_t* data, size_t dataLen, std::string& hashName, std::vector<uint8_t>& digest) {
    Tlv outer;
    if (!readTlv(data, dataLen, outer) || outer.tag != TAG_SEQUENCE || outer.totalLength() != dataLen) {
        logMalformedDigestInfo(data, dataLen);
        return false;
    }
    Tlv algorithm;
    if (!readNext(outer.value, outer.end(), algorithm) || algorithm.tag != TAG_SEQUENCE) {
        logMalformedDigestInfo(data, dataLen);
        return false;
    }
    Tlv oid;
    if (!readNext(algorithm.value, algorithm.end(), oid) || oid.tag != TAG_OID) {
        logMalformedDigestInfo(data, dataLen);
        return false;
    }

    const DigestAlgorithm* match = nullptr;
    for (const DigestAlgorithm& candidate : digestAlgorithms) {
        if (sameBytes(oid, candidate.oid, candidate.oidLength)) {
            match = &candidate;
            break;
        }
    }
    if (match == nullptr) {
        LOG_ERR("[ParseDigestInfo] Unsupported digest algorithm OID (oid: %s)",
                Util::BytesToHex(oid.value, oid.length).c_str());
        return false;
    }
    hashName = match->name;

    Tlv octetString;
    // The digest must be non-empty. Its length is not compared with the named algorithm.
    if (!readNext(algorithm.end(), outer.end(), octetString) || octetString.tag != TAG_OCTET_STRING ||
        octetString.length < 1) {
        logMalformedDigestInfo(data, dataLen);
        return false;
    }
    digest.assign(octetString.value, octetString.end());
    return true;
}

// `element` serves as the cursor. Each readNext starts at the previous element's end and is
// bounded by the TBS sequence.
bool ParseCertificateFields(const std::vector<uint8_t>& certificate, CertFields& fields) {
    Tlv outer;
    if (!readTlv(certificate.data(), certificate.size(), outer) || outer.tag != TAG_SEQUENCE) return false;
    Tlv tbs;
    if (!readNext(outer.value, outer.end(), tbs) || tbs.tag != TAG_SEQUENCE) return false;
    const uint8_t* limit = tbs.end();

    Tlv element;
    if (!readNext(tbs.value, limit, element)) return false;
    // The optional explicit version is skipped. Without it, the first element must already be the
    // serial number.
    if (element.tag == TAG_EXPLICIT_VERSION && !readNext(element.end(), limit, element)) return false;

    if (element.tag != TAG_INTEGER) return false;
    // end() minus totalLength() is the element's first byte, so the whole TLV, header included, is
    // stored rather than only its value.
    fields.serialNumber.assign(element.end() - element.totalLength(), element.end());

    if (!readNext(element.end(), limit, element) || element.tag != TAG_SEQUENCE) return false;  // signature

    if (!readNext(element.end(), limit, element) || element.tag != TAG_SEQUENCE) return false;
    fields.issuer.assign(element.end() - element.totalLength(), element.end());

    if (!readNext(element.end(), limit, element) || element.tag != TAG_SEQUENCE) return false;  // validity

    if (!readNext(element.end(), limit, element) || element.tag != TAG_SEQUENCE) return false;
    fields.subject.assign(element.end() - element.totalLength(), element.end());

    // A missing or malformed key info does not fail the parse. The serial, issuer and subject are
    // kept and true is returned.
    Tlv subjectPublicKeyInfo;
    if (readNext(element.end(), limit, subjectPublicKeyInfo) && subjectPublicKeyInfo.tag == TAG_SEQUENCE) {
        parseRsaPublicKey(subjectPublicKeyInfo, fields);
    }
    return true;
}

// Expects a whole Name element as ParseCertificateFields stores it. Returns the value bytes of the
// first attribute whose type equals OID_CN, whatever the value's string tag. Returns empty when
// there is none.
std::string ExtractCommonName(const std::vector<uint8_t>& name) {
    static const uint8_t OID_CN[] = {0x55, 0x04, 0x03};

    Tlv nameElement;
    if (!readTlv(name.data(), name.size(), nameElement) || nameElement.tag != TAG_SEQUENCE) return std::string();

    const uint8_t* setCursor = nameElement.value;
    const uint8_t* const nameEnd = nameElement.end();
    // Loops while at least two bytes remain, the smallest possible header. A malformed SET ends
    // the whole search with an empty string. A malformed attribute only ends its own SET through
    // the break.
    while (nameEnd - setCursor >= 2) {
        Tlv set;
        if (!readNext(setCursor, nameEnd, set) || set.tag != TAG_SET) return std::string();
        setCursor = set.end();

        const uint8_t* attributeCursor = set.value;
        while (set.end() - attributeCursor >= 2) {
            Tlv attribute;
            if (!readNext(attributeCursor, set.end(), attribute) || attribute.tag != TAG_SEQUENCE) break;
            attributeCursor = attribute.end();

            Tlv type;
            if (!readNext(attribute.value, attribute.end(), type) || type.tag != TAG_OID ||
                !sameBytes(type, OID_CN, sizeof(OID_CN))) {
                continue;
            }
            Tlv value;
            // An empty value is passed over, and the search goes on to later attributes.
            if (readNext(type.end(), attribute.end(), value) && value.length >= 1) {
                return std::string(reinterpret_cast<const char*>(value.value), value.length);
            }
        }
    }
    return std::string();
}

}  // namespace Der
