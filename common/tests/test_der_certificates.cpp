// Der::ParseCertificateFields and Der::ExtractCommonName, on certificates made by
// OpenSSL (checked against OpenSSL's own reading) and on hand-built shapes.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <memory>

#include "der.h"
#include "test_der_builder.h"
#include "test_logger_support.h"

using namespace derbuild;

// The tests call this once to discard earlier log lines and again afterwards to check that parsing
// produced none.
std::vector<testlog::LogLine> NewDerLogLines();

namespace {

// Lets std::unique_ptr release each OpenSSL object with its matching free function, so keys,
// certificates and bignums need no manual cleanup.
template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;

// Keeps one RSA key per bit size for the whole run, so each size is generated only once. The cache
// owns the key, and callers must not free the returned pointer. A failed generation caches a null
// key, and every later request for that size returns null too, which the tests catch with
// ASSERT_NE.
EVP_PKEY* rsaKey(unsigned bits) {
    static std::vector<std::pair<unsigned, KeyPtr>> cache;
    for (auto& [size, key] : cache) {
        if (size == bits) return key.get();
    }
    cache.emplace_back(bits, KeyPtr(EVP_RSA_gen(bits)));
    return cache.back().second.get();
}

// A single P-256 key, made on first use and shared by every test that needs a non-RSA key.
EVP_PKEY* ecKey() {
    static KeyPtr key(EVP_EC_gen("P-256"));
    return key.get();
}

// The defaults describe a version 3 certificate with serial 0A1B2C, a three-part subject and a
// two-part issuer. `key` must be set before makeCertificate, because it both supplies the public
// key and signs.
struct CertificateRecipe {
    EVP_PKEY* key = nullptr;
    bool version3 = true;
    const char* serialHex = "0A1B2C";
    std::vector<std::pair<const char*, std::string>> subject{{"C", "DE"}, {"O", "Example Org"}, {"CN", "Alice Example"}};
    std::vector<std::pair<const char*, std::string>> issuer{{"CN", "Example CA"}, {"O", "Example Org"}};
};

// Location -1 with set 0 appends each pair as a new single-valued RDN at the end, so the DER keeps
// the listed order. Return values are not checked.
void addEntries(X509_NAME* name, const std::vector<std::pair<const char*, std::string>>& entries) {
    for (const auto& [field, value] : entries) {
        X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value.data()),
                                   static_cast<int>(value.size()), -1, 0);
    }
}

// Return values of the OpenSSL calls are not checked. A failure shows up later as a certificate
// that does not encode, which the tests detect as empty DER.
CertPtr makeCertificate(const CertificateRecipe& recipe) {
    CertPtr cert(X509_new());
    // The version field is zero-based: 2 encodes v3 and 0 encodes v1. A v1 certificate carries no
    // [0] version element at all.
    X509_set_version(cert.get(), recipe.version3 ? 2 : 0);
    BIGNUM* serial = nullptr;
    BN_hex2bn(&serial, recipe.serialHex);
    BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get()));
    BN_free(serial);
    addEntries(X509_get_subject_name(cert.get()), recipe.subject);
    addEntries(X509_get_issuer_name(cert.get()), recipe.issuer);
    // Validity runs from now to 86400 seconds, one day, later.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
    X509_set_pubkey(cert.get(), recipe.key);
    // Extensions are only valid in v3, so only v3 certificates get the basicConstraints extension.
    if (recipe.version3) {
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        // The certificate is passed as both issuer and subject context, which is enough for an
        // extension that references neither.
        X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_basic_constraints, "critical,CA:FALSE");
        X509_add_ext(cert.get(), ext, -1);
        X509_EXTENSION_free(ext);
    }
    X509_sign(cert.get(), recipe.key, EVP_sha256());
    return cert;
}

// With a null output pointer, the i2d function allocates the buffer itself. A negative length on
// failure is clamped to 0, so the helper returns empty bytes instead of reading from a null
// pointer.
template <typename T>
Bytes encoded(int (*encode)(const T*, unsigned char**), const T* value) {
    unsigned char* der = nullptr;
    const int length = encode(value, &der);
    Bytes out(der, der + std::max(length, 0));
    OPENSSL_free(der);
    return out;
}

Bytes certificateDer(X509* cert) { return encoded<X509>(i2d_X509, cert); }
Bytes nameDer(X509_NAME* name) { return encoded<X509_NAME>(i2d_X509_NAME, name); }
Bytes serialDer(X509* cert) {
    return encoded<ASN1_INTEGER>(i2d_ASN1_INTEGER, X509_get_serialNumber(cert));
}

// Returns the parameter as minimal big-endian bytes with no sign byte. This matches the form the
// parser is expected to produce for the modulus.
Bytes bignumParam(EVP_PKEY* key, const char* param) {
    BIGNUM* value = nullptr;
    EVP_PKEY_get_bn_param(key, param, &value);
    BnPtr owned(value);
    Bytes out(static_cast<size_t>(BN_num_bytes(value)));
    BN_bn2bin(value, out.data());
    return out;
}

bool contains(const Bytes& haystack, const Bytes& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

struct RsaCase {
    const char* name;
    unsigned bits;
    bool version3;
    const char* serialHex;
};

// Makes gtest print the case name, not raw bytes, in failure messages.
void PrintTo(const RsaCase& c, std::ostream* os) { *os << c.name; }

class RsaCertificate : public testing::TestWithParam<RsaCase> {};

TEST_P(RsaCertificate, FieldsMatchOpenSslsReading) {
    CertificateRecipe recipe;
    recipe.key = rsaKey(GetParam().bits);
    ASSERT_NE(recipe.key, nullptr);
    recipe.version3 = GetParam().version3;
    recipe.serialHex = GetParam().serialHex;
    CertPtr cert = makeCertificate(recipe);
    const Bytes der = certificateDer(cert.get());
    ASSERT_FALSE(der.empty());
    // Drains earlier lines so that the check after parsing sees only lines from these calls.
    NewDerLogLines();

    CertFields fields;
    ASSERT_TRUE(Der::ParseCertificateFields(der, fields));
    // serialNumber is compared with the whole encoded INTEGER, tag and length included, not just
    // its value bytes.
    EXPECT_EQ(fields.serialNumber, serialDer(cert.get()));
    EXPECT_EQ(fields.issuer, nameDer(X509_get_issuer_name(cert.get())));
    EXPECT_EQ(fields.subject, nameDer(X509_get_subject_name(cert.get())));
    EXPECT_EQ(fields.modulus, bignumParam(recipe.key, OSSL_PKEY_PARAM_RSA_N));
    // For example, 1024 bits gives 128 bytes: the parser must not keep the 129th, the sign byte.
    EXPECT_EQ(fields.modulus.size(), GetParam().bits / 8);
    EXPECT_GE(fields.modulus[0], 0x80);  // the 0x00 sign byte of the INTEGER is gone
    // EVP_RSA_gen uses the exponent 65537, which encodes as these three bytes.
    EXPECT_EQ(fields.publicExponent, Hex("01 00 01"));
    EXPECT_EQ(Der::ExtractCommonName(fields.subject), "Alice Example");
    EXPECT_EQ(Der::ExtractCommonName(fields.issuer), "Example CA");
    EXPECT_TRUE(NewDerLogLines().empty());

    // Bytes after the certificate are allowed.
    CertFields withTrailer;
    // Three bytes appended after the outer SEQUENCE must not change what is read.
    Bytes trailing = Cat({der, Hex("00 01 02")});
    ASSERT_TRUE(Der::ParseCertificateFields(trailing, withTrailer));
    EXPECT_EQ(withTrailer.modulus, fields.modulus);
    EXPECT_EQ(withTrailer.subject, fields.subject);
}

// The Version1 cases have no [0] element, so the parser must see the serial first. Serial FF01 has
// its top bit set, so OpenSSL encodes it with a leading 00 (02 03 00 ff 01), and the whole element
// must come back unchanged.
INSTANTIATE_TEST_SUITE_P(Cases, RsaCertificate,
                         testing::Values(RsaCase{"Rsa1024Version3", 1024, true, "0A1B2C"},
                                         RsaCase{"Rsa1024Version1", 1024, false, "01"},
                                         RsaCase{"Rsa2048Version3", 2048, true, "7F00112233445566778899AABBCCDDEE"},
                                         RsaCase{"Rsa2048Version1NegativeLookingSerial", 2048, false, "FF01"}),
                         [](const testing::TestParamInfo<RsaCase>& info) { return std::string(info.param.name); });

// A 1024-bit modulus has its top bit set, so its INTEGER uses long-form length 81 81, that is 129
// content bytes: a 00 followed by 128 modulus bytes.
TEST(ParseCertificateFields, Rsa1024ModulusWithSignByteYields128Bytes) {
    CertificateRecipe recipe;
    recipe.key = rsaKey(1024);
    CertPtr cert = makeCertificate(recipe);
    const Bytes der = certificateDer(cert.get());
    const Bytes modulus = bignumParam(recipe.key, OSSL_PKEY_PARAM_RSA_N);
    // Confirms the certificate really contains that shape, so the test cannot pass for the wrong
    // reason.
    ASSERT_TRUE(contains(der, Cat({Hex("02 81 81 00"), Bytes(modulus.begin(), modulus.begin() + 4)})));
    CertFields fields;
    ASSERT_TRUE(Der::ParseCertificateFields(der, fields));
    ASSERT_EQ(fields.modulus.size(), 128u);
    EXPECT_EQ(fields.modulus, modulus);
}

// A key that is not RSA still parses successfully. Only the modulus and exponent stay empty.
TEST(ParseCertificateFields, EcCertificateHasNoModulus) {
    CertificateRecipe recipe;
    recipe.key = ecKey();
    ASSERT_NE(recipe.key, nullptr);
    CertPtr cert = makeCertificate(recipe);
    CertFields fields;
    ASSERT_TRUE(Der::ParseCertificateFields(certificateDer(cert.get()), fields));
    EXPECT_TRUE(fields.modulus.empty());
    EXPECT_TRUE(fields.publicExponent.empty());
    EXPECT_EQ(fields.serialNumber, serialDer(cert.get()));
    EXPECT_EQ(fields.subject, nameDer(X509_get_subject_name(cert.get())));
}

// Cutting the certificate at 0, 1 or 4 bytes, a quarter, a half, or one byte short of the end must
// always fail.
TEST(ParseCertificateFields, TruncatedCertificatesAreRefused) {
    CertificateRecipe recipe;
    recipe.key = rsaKey(2048);
    const Bytes der = certificateDer(makeCertificate(recipe).get());
    for (const size_t keep : {size_t{0}, size_t{1}, size_t{4}, der.size() / 4, der.size() / 2, der.size() - 1}) {
        CertFields fields;
        EXPECT_FALSE(Der::ParseCertificateFields(Bytes(der.begin(), der.begin() + keep), fields)) << keep;
    }
}

// Hand-built certificates: every element of the TBSCertificate replaceable.
const Bytes version = Tlv(0xA0, Hex("02 01 02"));
// The full INTEGER element (tag 02, length 3). Tests compare serialNumber against all five bytes.
const Bytes serial = Hex("02 03 0a 1b 2c");
const Bytes signatureAlgorithm = Seq({Hex("06 09 2a 86 48 86 f7 0d 01 01 0b 05 00")});
const Bytes cnOid = Hex("06 03 55 04 03");
const Bytes orgOid = Hex("06 03 55 04 0a");
const Bytes issuerName = Seq({Set({Seq({cnOid, Tlv(0x0C, Text("Issuer"))})})});
// Two UTCTime values. Only the shape matters, since the parser does not interpret the dates.
const Bytes validity = Seq({Tlv(0x17, Text("250101000000Z")), Tlv(0x17, Text("350101000000Z"))});
const Bytes subjectName = Seq({Set({Seq({cnOid, Tlv(0x0C, Text("Subject"))})})});
const Bytes rsaAlgorithm = Seq({Hex("06 09 2a 86 48 86 f7 0d 01 01 01"), Hex("05 00")});
// The first content byte c3 has its high bit set. The parser must return these bytes as they are,
// not treat the value as negative.
const Bytes modulus3 = Hex("02 03 c3 01 02");
const Bytes exponent3 = Hex("02 03 01 00 01");

// Wraps an RSA key in a BIT STRING whose first byte, 00, is the unused-bits count, and pairs it
// with rsaAlgorithm.
Bytes spki(const Bytes& rsaPublicKey) { return Seq({rsaAlgorithm, Tlv(0x03, Cat({Hex("00"), rsaPublicKey}))}); }

// Builds TBS, signature algorithm and a two-byte signature. Callers choose which TBS elements
// appear and in what order, so each one can be left out or replaced.
Bytes certificateWith(std::initializer_list<Bytes> tbsElements) {
    return Seq({Tlv(0x30, Cat(tbsElements)), signatureAlgorithm, Tlv(0x03, Hex("00 de ad"))});
}

// The parser must detect the optional [0] version element and read the remaining fields the same
// way with or without it.
TEST(ParseCertificateFields, HandBuiltCertificateWithAndWithoutVersion) {
    const Bytes key = spki(Seq({modulus3, exponent3}));
    for (const bool withVersion : {true, false}) {
        const Bytes cert = withVersion
                               ? certificateWith({version, serial, signatureAlgorithm, issuerName, validity, subjectName, key})
                               : certificateWith({serial, signatureAlgorithm, issuerName, validity, subjectName, key});
        CertFields fields;
        ASSERT_TRUE(Der::ParseCertificateFields(cert, fields)) << withVersion;
        EXPECT_EQ(fields.serialNumber, serial);
        EXPECT_EQ(fields.issuer, issuerName);
        EXPECT_EQ(fields.subject, subjectName);
        EXPECT_EQ(fields.modulus, Hex("c3 01 02"));
        EXPECT_EQ(fields.publicExponent, Hex("01 00 01"));
    }
}

struct ShapeCase {
    const char* name;
    Bytes certificate;
    bool ok;
};

void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

class CertificateShape : public testing::TestWithParam<ShapeCase> {};

// None of these shapes carries a readable RSA key. An accepted certificate must therefore leave
// the modulus empty.
TEST_P(CertificateShape, AcceptsOnlyAReadablePathUpToTheSubject) {
    CertFields fields;
    EXPECT_EQ(Der::ParseCertificateFields(GetParam().certificate, fields), GetParam().ok);
    if (GetParam().ok) {
        EXPECT_TRUE(fields.modulus.empty());
    }
}

// Its algorithm OID differs from rsaAlgorithm, so the key is skipped even though the structure is
// valid.
const Bytes otherSpki = Seq({Seq({Hex("06 07 2a 86 48 ce 3d 02 01")}), Tlv(0x03, Hex("00 04 01 02"))});

// A certificate is accepted if every element up to the subject reads correctly. Whatever follows
// may be missing, carry another tag, claim 0x7f bytes that are not there, or hold a non-RSA key.
// "30 80" is an indefinite length, which DER forbids, so that case is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, CertificateShape,
    testing::Values(
        ShapeCase{"NoKeyInfo", certificateWith({version, serial, signatureAlgorithm, issuerName, validity, subjectName}), true},
        ShapeCase{"KeyInfoWithOtherTag",
                  certificateWith({version, serial, signatureAlgorithm, issuerName, validity, subjectName,
                                   Tlv(0xA1, Hex("05 00"))}),
                  true},
        ShapeCase{"KeyInfoUnreadable",
                  certificateWith({version, serial, signatureAlgorithm, issuerName, validity, subjectName, Hex("30 7f 00")}),
                  true},
        ShapeCase{"NonRsaKey",
                  certificateWith({version, serial, signatureAlgorithm, issuerName, validity, subjectName, otherSpki}), true},
        ShapeCase{"SubjectMissing", certificateWith({version, serial, signatureAlgorithm, issuerName, validity}), false},
        ShapeCase{"SubjectNotSequence",
                  certificateWith({version, serial, signatureAlgorithm, issuerName, validity, Tlv(0x31, Hex("05 00"))}),
                  false},
        ShapeCase{"ValidityNotSequence",
                  certificateWith({version, serial, signatureAlgorithm, issuerName, Tlv(0x31, Hex("05 00")), subjectName}),
                  false},
        ShapeCase{"IssuerNotSequence",
                  certificateWith({version, serial, signatureAlgorithm, Tlv(0x31, Hex("05 00")), validity, subjectName}),
                  false},
        ShapeCase{"SignatureAlgorithmMissing", certificateWith({version, serial, issuerName, validity, subjectName}),
                  false},
        ShapeCase{"SerialNotInteger",
                  certificateWith({version, Hex("04 01 01"), signatureAlgorithm, issuerName, validity, subjectName}), false},
        ShapeCase{"VersionOnly", certificateWith({version}), false},
        ShapeCase{"EmptyTbs", certificateWith({}), false},
        ShapeCase{"TbsNotSequence", Seq({Tlv(0x31, Cat({serial, signatureAlgorithm})), signatureAlgorithm}), false},
        ShapeCase{"OuterNotSequence", Tlv(0x31, Seq({serial})), false},
        ShapeCase{"Empty", Bytes{}, false},
        ShapeCase{"OuterIndefiniteLength", Hex("30 80 30 00 00 00"), false}),
    [](const testing::TestParamInfo<ShapeCase>& info) { return std::string(info.param.name); });

struct KeyCase {
    const char* name;
    Bytes subjectPublicKeyInfo;
    Bytes modulus;   // expected; {0xEE} means left as it was
    Bytes exponent;  // expected; {0xEF} means left as it was
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class RsaPublicKey : public testing::TestWithParam<KeyCase> {};

// Both fields are filled with sentinels first, so the test can show that a rejected key leaves
// them untouched while parsing still returns true.
TEST_P(RsaPublicKey, ReadsModulusAndExponentOrLeavesThemAlone) {
    const Bytes cert =
        certificateWith({version, serial, signatureAlgorithm, issuerName, validity, subjectName, GetParam().subjectPublicKeyInfo});
    CertFields fields;
    fields.modulus = {0xEE};
    fields.publicExponent = {0xEF};
    ASSERT_TRUE(Der::ParseCertificateFields(cert, fields));
    EXPECT_EQ(fields.modulus, GetParam().modulus);
    EXPECT_EQ(fields.publicExponent, GetParam().exponent);
}

// Length 81 81 means 129 content bytes: one 00, then c3, then 127 bytes of 5A. The expected value
// is the last 128 of those bytes.
Bytes bigModulus() { return Cat({Hex("02 81 81 00 c3"), Bytes(127, 0x5A)}); }
Bytes bigModulusValue() { return Cat({Hex("c3"), Bytes(127, 0x5A)}); }
const Bytes unchangedModulus{0xEE};
const Bytes unchangedExponent{0xEF};

// Only leading zero bytes are stripped, and a value that is all zeros keeps a single 00 (00 00 00
// becomes 00). Any fault in the key structure leaves both fields as they were.
// ModulusLongerThanKey declares 9 content bytes but supplies only 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, RsaPublicKey,
    testing::Values(
        KeyCase{"LeadingZeroDropped", spki(Seq({bigModulus(), exponent3})), bigModulusValue(), Hex("01 00 01")},
        KeyCase{"ExponentZero", spki(Seq({modulus3, Hex("02 01 00")})), Hex("c3 01 02"), Hex("00")},
        KeyCase{"ExponentEmpty", spki(Seq({modulus3, Hex("02 00")})), Hex("c3 01 02"), Bytes{}},
        KeyCase{"AllZeroKeepsOneByte", spki(Seq({Hex("02 03 00 00 00"), exponent3})), Hex("00"), Hex("01 00 01")},
        KeyCase{"SeveralLeadingZeros", spki(Seq({Hex("02 04 00 00 01 02"), exponent3})), Hex("01 02"), Hex("01 00 01")},
        KeyCase{"LeadingFfKept", spki(Seq({Hex("02 02 ff 01"), exponent3})), Hex("ff 01"), Hex("01 00 01")},
        KeyCase{"NoAlgorithmParameters",
                Seq({Seq({Hex("06 09 2a 86 48 86 f7 0d 01 01 01")}), Tlv(0x03, Cat({Hex("00"), Seq({modulus3, exponent3})}))}),
                Hex("c3 01 02"), Hex("01 00 01")},
        KeyCase{"TrailingBytesIgnored",
                Seq({rsaAlgorithm, Tlv(0x03, Cat({Hex("00"), Seq({modulus3, exponent3, Hex("02 01 05")}), Hex("ff ff")}))}),
                Hex("c3 01 02"), Hex("01 00 01")},
        KeyCase{"OtherAlgorithm", otherSpki, unchangedModulus, unchangedExponent},
        KeyCase{"RsaOidWithExtraByte",
                Seq({Seq({Hex("06 0a 2a 86 48 86 f7 0d 01 01 01 00")}), Tlv(0x03, Cat({Hex("00"), Seq({modulus3, exponent3})}))}),
                unchangedModulus, unchangedExponent},
        KeyCase{"AlgorithmNotSequence",
                Seq({Tlv(0x31, Hex("06 09 2a 86 48 86 f7 0d 01 01 01")), Tlv(0x03, Cat({Hex("00"), Seq({modulus3, exponent3})}))}),
                unchangedModulus, unchangedExponent},
        KeyCase{"UnusedBitsNotZero", Seq({rsaAlgorithm, Tlv(0x03, Cat({Hex("01"), Seq({modulus3, exponent3})}))}),
                unchangedModulus, unchangedExponent},
        KeyCase{"BitStringTooShort", Seq({rsaAlgorithm, Tlv(0x03, Hex("00"))}), unchangedModulus, unchangedExponent},
        KeyCase{"KeyInOctetString", Seq({rsaAlgorithm, Tlv(0x04, Cat({Hex("00"), Seq({modulus3, exponent3})}))}),
                unchangedModulus, unchangedExponent},
        KeyCase{"RsaKeyNotSequence", spki(Tlv(0x31, Cat({modulus3, exponent3}))), unchangedModulus, unchangedExponent},
        KeyCase{"ExponentMissing", spki(Seq({modulus3})), unchangedModulus, unchangedExponent},
        KeyCase{"ExponentNotInteger", spki(Seq({modulus3, Hex("03 01 00")})), unchangedModulus, unchangedExponent},
        KeyCase{"ModulusNotInteger", spki(Seq({Hex("04 01 01"), exponent3})), unchangedModulus, unchangedExponent},
        KeyCase{"ModulusLongerThanKey", spki(Seq({Hex("02 09 01 02"), exponent3})), unchangedModulus, unchangedExponent}),
    [](const testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

// Builds one AttributeTypeAndValue, a SEQUENCE holding the OID and a value with the given string
// tag.
Bytes attribute(const Bytes& oid, uint8_t tag, const Bytes& value) { return Seq({oid, Tlv(tag, value)}); }
Bytes cn(const std::string& value) { return attribute(cnOid, 0x0C, Text(value)); }

struct NameCase {
    const char* name;
    Bytes nameDer;
    std::string expected;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class ExtractCommonName : public testing::TestWithParam<NameCase> {};

// The name parser must not log anything, even on malformed input.
TEST_P(ExtractCommonName, FirstNonEmptyCommonNameInOrder) {
    NewDerLogLines();
    EXPECT_EQ(Der::ExtractCommonName(GetParam().nameDer), GetParam().expected);
    EXPECT_TRUE(NewDerLogLines().empty());
}

// Scanning goes through the RDNs in order and returns the first non-empty common name. An element
// that is not a SET ends the whole scan, so "Late" is never reached. Inside a SET, an element that
// is not a SEQUENCE ends only that SET. Value bytes are returned unconverted, and bytes after a
// found name do not matter. In NameTruncated, the outer element claims 0x10 bytes but only 9
// follow.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExtractCommonName,
    testing::Values(
        NameCase{"TwoCommonNames", Seq({Set({attribute(Hex("06 03 55 04 06"), 0x13, Text("DE"))}), Set({cn("First")}),
                                        Set({cn("Second")})}),
                 "First"},
        NameCase{"FirstCommonNameEmpty", Seq({Set({cn("")}), Set({cn("Second")})}), "Second"},
        NameCase{"NoCommonName", Seq({Set({attribute(orgOid, 0x0C, Text("Org"))})}), ""},
        NameCase{"SecondElementNotASet",
                 Seq({Set({attribute(orgOid, 0x0C, Text("Org"))}), Seq({cn("Inside")}), Set({cn("Late")})}), ""},
        NameCase{"MultiValuedSet", Seq({Set({attribute(orgOid, 0x0C, Text("Org")), cn("InSet")})}), "InSet"},
        NameCase{"NonSequenceLeavesTheSet",
                 Seq({Set({Tlv(0x04, Text("x")), cn("Hidden")}), Set({cn("Next")})}), "Next"},
        NameCase{"BmpStringBytesUnconverted", Seq({Set({attribute(cnOid, 0x1E, Hex("00 41 00 42"))})}),
                 std::string("\0A\0B", 4)},
        NameCase{"Utf8Bytes", Seq({Set({cn("Zo\xC3\xAB")})}), "Zo\xC3\xAB"},
        NameCase{"LongerOidIsNotCommonName",
                 Seq({Set({attribute(Hex("06 04 55 04 03 00"), 0x0C, Text("Wrong"))}), Set({cn("Right")})}), "Right"},
        NameCase{"OidWithOtherTag", Seq({Set({attribute(Hex("04 03 55 04 03"), 0x0C, Text("Wrong"))}), Set({cn("Right")})}),
                 "Right"},
        NameCase{"UnreadableValueSkipped", Seq({Set({Seq({cnOid, Hex("0c 09 41")})}), Set({cn("Right")})}), "Right"},
        NameCase{"MissingValueSkipped", Seq({Set({Seq({cnOid})}), Set({cn("Right")})}), "Right"},
        NameCase{"TrailingBytesAfterName", Cat({Seq({Set({cn("Alice")})}), Hex("ff ff ff")}), "Alice"},
        NameCase{"TrailingByteInsideName", Seq({Set({cn("Alice")}), Hex("31")}), "Alice"},
        NameCase{"NameNotSequence", Set({Set({cn("Alice")})}), ""},
        NameCase{"NameTruncated", Hex("30 10 31 0e 30 0c 06 03 55 04 03"), ""},
        NameCase{"EmptyName", Seq({}), ""},
        NameCase{"Empty", Bytes{}, ""}),
    [](const testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

// The subject OpenSSL writes holds two CN entries. The first one wins, and its UTF-8 bytes come
// back unchanged.
TEST(ExtractCommonNameFromCertificate, ReadsWhatOpenSslWrote) {
    CertificateRecipe recipe;
    recipe.key = ecKey();
    recipe.subject = {{"CN", "Zo\xC3\xAB Example"}, {"CN", "Second"}};
    CertPtr cert = makeCertificate(recipe);
    CertFields fields;
    ASSERT_TRUE(Der::ParseCertificateFields(certificateDer(cert.get()), fields));
    EXPECT_EQ(Der::ExtractCommonName(fields.subject), "Zo\xC3\xAB Example");
}

}  // namespace
