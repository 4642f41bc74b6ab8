// Der::ParseDigestInfo: the six algorithms, the malformed shapes and their log lines.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cstdlib>

#include "der.h"
#include "test_der_builder.h"
#include "test_logger_support.h"

using namespace derbuild;

std::vector<testlog::LogLine> NewDerLogLines() {
    // The tail is a function-local static, built on the first call (inside a test, after main has
    // set up the directory), and each call returns the lines written since the previous call.
    static testlog::LogTail tail(testlog::LogFilePathFor(std::getenv("TMPDIR")));
    return testlog::NewParsedLines(tail);
}

namespace {

// A DER OBJECT IDENTIFIER: tag 0x06, length 9, then the nine content bytes.
const Bytes sha256Oid = Hex("06 09 60 86 48 01 65 03 04 02 01");
// DER NULL: tag 0x05 with zero length, the usual algorithm parameters.
const Bytes nullParams = Hex("05 00");

// Bytes 0xA0, 0xA1, ... differ from each other, so a digest that was shifted or cut shows up.
// Lengths up to 96 stay below the uint8_t wrap, and the longest used, 64, ends at 0xDF.
Bytes counting(size_t length) {
    Bytes out(length);
    for (size_t i = 0; i < length; ++i) out[i] = static_cast<uint8_t>(0xA0 + i);
    return out;
}

const Bytes digest32 = counting(32);
// SEQUENCE { SEQUENCE { OID, NULL }, OCTET STRING (tag 0x04) digest }, the shape the parser
// expects.
const Bytes sha256DigestInfo = Seq({Seq({sha256Oid, nullParams}), Tlv(0x04, digest32)});

// The exact text expected from the parser for a malformed input, built from the input's size and
// its LogHex form.
std::string malformed(const Bytes& input) {
    return "[ParseDigestInfo] Malformed DigestInfo (dataLen: " + std::to_string(input.size()) +
           ", content: " + LogHex(input) + ")";
}

std::string unsupported(const std::string& oidHex) {
    return "[ParseDigestInfo] Unsupported digest algorithm OID (oid: " + oidHex + ")";
}

struct DigestInfoCase {
    const char* name;
    Bytes input;
    bool ok;
    std::string hashName;  // when ok
    Bytes digest;          // when ok
    std::string logMessage;  // when not ok
};

// gtest prints a case by its name and not by its bytes.
void PrintTo(const DigestInfoCase& c, std::ostream* os) { *os << c.name; }

DigestInfoCase accepted(const char* name, Bytes input, std::string hashName, Bytes digest) {
    return {name, std::move(input), true, std::move(hashName), std::move(digest), ""};
}

DigestInfoCase rejectedMalformed(const char* name, Bytes input) {
    // Built into a local first because it reads the input's size and bytes, which then move into
    // the case.
    std::string message = malformed(input);
    return {name, std::move(input), false, "", {}, std::move(message)};
}

DigestInfoCase rejectedAlgorithm(const char* name, Bytes input, const std::string& oidHex) {
    return {name, std::move(input), false, "", {}, unsupported(oidHex)};
}

class ParseDigestInfo : public testing::TestWithParam<DigestInfoCase> {};

TEST_P(ParseDigestInfo, ResultOutputsAndLog) {
    const DigestInfoCase& c = GetParam();
    NewDerLogLines();
    // Outputs start with known values so that any change on a failing parse can be seen.
    std::string hashName = "previous";
    Bytes digest{0xEE};
    static const uint8_t nothing = 0;
    // An empty input still gets a non-null pointer, so this is the zero-length case and not the
    // null one, which is logged as "<null>" in the test below.
    const uint8_t* data = c.input.empty() ? &nothing : c.input.data();  // a real buffer of length 0
    const bool ok = Der::ParseDigestInfo(data, c.input.size(), hashName, digest);
    ASSERT_EQ(ok, c.ok);
    // Reading the log right after the call gives only the lines this parse wrote, since the read
    // at the start of the test drained earlier ones.
    const auto lines = NewDerLogLines();
    if (c.ok) {
        EXPECT_EQ(hashName, c.hashName);
        EXPECT_EQ(digest, c.digest);
        EXPECT_TRUE(lines.empty());
    } else {
        // A rejection writes exactly one ERR line, logged from der.cpp.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, "ERR");
        EXPECT_EQ(lines[0].sourceFile, "der.cpp");
        EXPECT_EQ(lines[0].message, c.logMessage);
        // The digest must keep its seeded {0xEE}: a rejection does not touch it.
        EXPECT_EQ(digest, Bytes{0xEE});
    }
}

// The DigestInfo prefixes of RFC 8017, section 9.2, note 1.
const Bytes md5Prefix = Hex("30 20 30 0c 06 08 2a 86 48 86 f7 0d 02 05 05 00 04 10");
const Bytes sha1Prefix = Hex("30 21 30 09 06 05 2b 0e 03 02 1a 05 00 04 14");
const Bytes sha224Prefix = Hex("30 2d 30 0d 06 09 60 86 48 01 65 03 04 02 04 05 00 04 1c");
// Layout: 30 LL, then 30 LL 06 LL OID 05 00 for the algorithm, then 04 LL before the digest. For
// SHA-256 the outer length 0x31 = 49 is 15 (algorithm) + 2 (octet header) + 32 (digest).
const Bytes sha256Prefix = Hex("30 31 30 0d 06 09 60 86 48 01 65 03 04 02 01 05 00 04 20");
const Bytes sha384Prefix = Hex("30 41 30 0d 06 09 60 86 48 01 65 03 04 02 02 05 00 04 30");
const Bytes sha512Prefix = Hex("30 51 30 0d 06 09 60 86 48 01 65 03 04 02 03 05 00 04 40");

// The caller writes the outer tag and length by hand to test long forms; for "30 81 31" the one
// length octet after 0x81 gives 0x31 = 49.
Bytes withOuterLengthBytes(const std::string& outerHeader, const Bytes& content) {
    return Cat({Hex(outerHeader), content});
}

// With this algorithm the accepted cases show the parser does not check what the parameters hold,
// tolerates a trailing byte inside the outer sequence and any non-empty digest length, and reads
// long-form lengths of up to four octets: 15 + 6 + 32 = 53 = 0x35 for "04 84 00 00 00 20". Five
// length octets, a byte after the outer sequence and indefinite lengths are rejected.
const Bytes algorithm = Seq({sha256Oid, nullParams});

INSTANTIATE_TEST_SUITE_P(
    Accepted, ParseDigestInfo,
    testing::Values(
        accepted("Md5", Cat({md5Prefix, counting(16)}), "md5", counting(16)),
        accepted("Sha1", Cat({sha1Prefix, counting(20)}), "sha1", counting(20)),
        accepted("Sha224", Cat({sha224Prefix, counting(28)}), "sha224", counting(28)),
        accepted("Sha256", Cat({sha256Prefix, digest32}), "sha256", digest32),
        accepted("Sha384", Cat({sha384Prefix, counting(48)}), "sha384", counting(48)),
        accepted("Sha512", Cat({sha512Prefix, counting(64)}), "sha512", counting(64)),
        accepted("ParametersAbsent", Seq({Seq({sha256Oid}), Tlv(0x04, digest32)}), "sha256", digest32),
        accepted("ParametersNotExamined", Seq({Seq({sha256Oid, Hex("04 02 aa bb")}), Tlv(0x04, digest32)}),
                 "sha256", digest32),
        accepted("ExtraByteInsideOuterSequence", Seq({algorithm, Tlv(0x04, digest32), Hex("00")}), "sha256",
                 digest32),
        accepted("DigestOfWrongLength", Seq({algorithm, Tlv(0x04, counting(5))}), "sha256", counting(5)),
        accepted("OneByteDigest", Seq({algorithm, Tlv(0x04, counting(1))}), "sha256", counting(1)),
        accepted("OuterLengthLongForm81",
                 withOuterLengthBytes("30 81 31", Cat({algorithm, Tlv(0x04, digest32)})), "sha256", digest32),
        accepted("DigestLengthLongForm8120",
                 withOuterLengthBytes("30 32", Cat({algorithm, Hex("04 81 20"), digest32})), "sha256", digest32),
        accepted("DigestLengthLongForm820020",
                 withOuterLengthBytes("30 33", Cat({algorithm, Hex("04 82 00 20"), digest32})), "sha256",
                 digest32),
        accepted("DigestLengthFourOctets",
                 withOuterLengthBytes("30 35", Cat({algorithm, Hex("04 84 00 00 00 20"), digest32})), "sha256",
                 digest32)),
    [](const testing::TestParamInfo<DigestInfoCase>& info) { return std::string(info.param.name); });

// Same shape as sha256DigestInfo but with any OID; unknown ones are logged as the OID's content
// bytes in lowercase hex without tag and length, and an empty one as "<empty>".
Bytes sha256With(const Bytes& oid) { return Seq({Seq({oid, nullParams}), Tlv(0x04, digest32)}); }

INSTANTIATE_TEST_SUITE_P(
    Rejected, ParseDigestInfo,
    testing::Values(
        rejectedMalformed("Empty", Bytes{}),
        rejectedMalformed("OneByte", Hex("30")),
        rejectedMalformed("ExtraByteAfterOuterSequence", Cat({sha256DigestInfo, Hex("00")})),
        rejectedMalformed("OuterLengthBeyondInput", Cat({Hex("30 35"), Bytes(sha256DigestInfo.begin() + 2,
                                                                                   sha256DigestInfo.end())})),
        rejectedMalformed("OuterIndefiniteLength",
                          withOuterLengthBytes("30 80", Cat({algorithm, Tlv(0x04, digest32), Hex("00 00")}))),
        rejectedMalformed("OuterFiveLengthOctets",
                          withOuterLengthBytes("30 85 00 00 00 00 31", Cat({algorithm, Tlv(0x04, digest32)}))),
        rejectedMalformed("OuterNotSequence", Cat({Hex("31"), Bytes(sha256DigestInfo.begin() + 1,
                                                                    sha256DigestInfo.end())})),
        rejectedMalformed("AlgorithmNotSequence", Seq({Tlv(0x31, Cat({sha256Oid, nullParams})),
                                                        Tlv(0x04, digest32)})),
        rejectedMalformed("AlgorithmLongerThanOuter",
                          withOuterLengthBytes("30 0f", Hex("30 20 06 09 60 86 48 01 65 03 04 02 01 05 00"))),
        rejectedMalformed("IdentifierNotOid", Seq({Seq({Hex("05 00"), sha256Oid}), Tlv(0x04, digest32)})),
        rejectedMalformed("EmptyAlgorithm", Seq({Seq({}), Tlv(0x04, digest32)})),
        rejectedMalformed("DigestMissing", Seq({algorithm})),
        rejectedMalformed("DigestNotOctetString", Seq({algorithm, Tlv(0x03, digest32)})),
        rejectedMalformed("DigestEmpty", Seq({algorithm, Tlv(0x04, {})})),
        rejectedMalformed("DigestIndefiniteLength", Seq({algorithm, Hex("04 80"), digest32})),
        rejectedMalformed("DigestLengthBeyondOuter", Seq({algorithm, Hex("04 21"), digest32})),
        rejectedMalformed("LongInputHexIsCut", Cat({sha512Prefix, counting(64), Hex("00")})),
        rejectedAlgorithm("Sha256OidLastByteChanged", sha256With(Hex("06 09 60 86 48 01 65 03 04 02 09")),
                          "608648016503040209"),
        rejectedAlgorithm("EmptyOid", sha256With(Hex("06 00")), "<empty>"),
        rejectedAlgorithm("Sha256OidTruncated", sha256With(Hex("06 08 60 86 48 01 65 03 04 02")),
                          "6086480165030402"),
        rejectedAlgorithm("RsaEncryptionOid", sha256With(Hex("06 09 2a 86 48 86 f7 0d 01 01 01")),
                          "2a864886f70d010101")),
    [](const testing::TestParamInfo<DigestInfoCase>& info) { return std::string(info.param.name); });

TEST(ParseDigestInfoExtra, UnsupportedAlgorithmLeavesOutputsAlone) {
    const Bytes input = sha256With(Hex("06 03 55 04 03"));
    std::string hashName = "previous";
    Bytes digest{1, 2};
    // An OID the parser does not know is refused, and the name and the digest both keep their
    // earlier values.
    EXPECT_FALSE(Der::ParseDigestInfo(input.data(), input.size(), hashName, digest));
    EXPECT_EQ(hashName, "previous");
    EXPECT_EQ(digest, (Bytes{1, 2}));
    // Drains the ERR line written above so that it does not appear in the next test's read.
    NewDerLogLines();
}

TEST(ParseDigestInfoExtra, NullInputIsMalformed) {
    NewDerLogLines();
    std::string hashName;
    Bytes digest;
    EXPECT_FALSE(Der::ParseDigestInfo(nullptr, 0, hashName, digest));
    // A null pointer is malformed even with a nonzero length; the logged dataLen is the length
    // passed in.
    EXPECT_FALSE(Der::ParseDigestInfo(nullptr, 40, hashName, digest));
    const auto lines = NewDerLogLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].message, "[ParseDigestInfo] Malformed DigestInfo (dataLen: 0, content: <null>)");
    EXPECT_EQ(lines[1].message, "[ParseDigestInfo] Malformed DigestInfo (dataLen: 40, content: <null>)");
}

// DigestInfo encoded by OpenSSL's own ASN.1 writer, for each supported algorithm.
TEST(ParseDigestInfoExtra, ReadsWhatOpenSslWrites) {
    const std::pair<int, const char*> algorithms[] = {
        {NID_md5, "md5"},       {NID_sha1, "sha1"},     {NID_sha224, "sha224"},
        {NID_sha256, "sha256"}, {NID_sha384, "sha384"}, {NID_sha512, "sha512"},
    };
    for (const auto& [nid, name] : algorithms) {
        const EVP_MD* md = EVP_get_digestbynid(nid);
        ASSERT_NE(md, nullptr) << name;
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int digestLength = 0;
        // EVP_Digest returns 1 on success; digestLength comes back as the size of the algorithm's
        // digest, 16 to 64 bytes.
        ASSERT_EQ(EVP_Digest("abc", 3, digest, &digestLength, md, nullptr), 1);

        X509_SIG* sig = X509_SIG_new();
        X509_ALGOR* algor = nullptr;
        ASN1_OCTET_STRING* octets = nullptr;
        // Gives the algorithm and digest objects that belong to sig; they are freed along with
        // sig, not one by one.
        X509_SIG_getm(sig, &algor, &octets);
        // V_ASN1_NULL with no value encodes the parameters as NULL, as in the prefixes above.
        ASSERT_EQ(X509_ALGOR_set0(algor, OBJ_nid2obj(nid), V_ASN1_NULL, nullptr), 1);
        ASSERT_EQ(ASN1_OCTET_STRING_set(octets, digest, static_cast<int>(digestLength)), 1);
        unsigned char* encoded = nullptr;
        // Passing a null output pointer makes OpenSSL allocate the buffer, which is why it is
        // released with OPENSSL_free.
        const int encodedLength = i2d_X509_SIG(sig, &encoded);
        ASSERT_GT(encodedLength, 0);

        std::string hashName;
        Bytes parsed;
        EXPECT_TRUE(Der::ParseDigestInfo(encoded, static_cast<size_t>(encodedLength), hashName, parsed)) << name;
        EXPECT_EQ(hashName, name);
        EXPECT_EQ(parsed, Bytes(digest, digest + digestLength)) << name;
        OPENSSL_free(encoded);
        X509_SIG_free(sig);
    }
    // None of the six encodings produced a log line.
    EXPECT_TRUE(NewDerLogLines().empty());
}

}  // namespace

int main(int argc, char** argv) {
    // Exit code 2 if no temporary directory could be made; the tests do not run.
    if (testlog::UseFreshTemporaryDirectory().empty()) return 2;
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // The directory is removed only when every test passed, so after a failure its log file is
    // still there.
    if (result == 0) testlog::RemoveTemporaryDirectory();
    return result;
}
