// Request ids, digest names, serial numbers and certificate reading.
#include <gtest/gtest.h>

#include <set>

#include "certificate.h"
#include "support/extension_logs.h"
#include "support/test_certificate.h"
#include "serial_number.h"
#include "util.h"

using namespace ctk;
using namespace ctk_test;

// Two hundred draws of 64 random bits are very unlikely to collide, so any duplicate shows up as a
// set smaller than 200.
TEST(GenUnsafeRandomId, SixteenLowerCaseHexDigitsThatVary) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = Util::genUnsafeRandomId();
    ASSERT_EQ(id.size(), 16u) << id;
    // npos here means that every character is a lower-case hex digit.
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

// Only the five PKCS#1 v1.5 digest algorithms get a name. The two raw RSA forms each also write
// one Util debug line, and the other refusals write nothing.
TEST(GetDigestAlgorithm, NamesTheFiveDigestsAndLogsOnlyForRawRsa) {
  struct Case {
    SecKeyAlgorithm algorithm;
    std::optional<std::string> name;
    std::vector<std::string> utilLog;
  };
  const Case cases[] = {
      {kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA1, "SHA1", {}},
      {kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA224, "SHA224", {}},
      {kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA256, "SHA256", {}},
      {kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA384, "SHA384", {}},
      {kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA512, "SHA512", {}},
      {kSecKeyAlgorithmRSASignatureDigestPKCS1v15Raw, std::nullopt,
       {"[DEBUG] | Request for not supported algorithm: rsaSignatureDigestPKCS1v15Raw"}},
      {kSecKeyAlgorithmRSASignatureRaw, std::nullopt,
       {"[DEBUG] | Request for not supported algorithm: rsaSignatureRaw"}},
      {kSecKeyAlgorithmRSASignatureDigestPSSSHA256, std::nullopt, {}},
      {kSecKeyAlgorithmRSASignatureMessagePKCS1v15SHA256, std::nullopt, {}},
      {kSecKeyAlgorithmECDSASignatureDigestX962SHA256, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(SecKeyAlgorithmName(c.algorithm));
    // Logs are cleared for each case, so each expectation sees only the Util messages of that one
    // call.
    ClearLogs();
    EXPECT_EQ(Util::getDigestAlgorithm(TKTokenKeyAlgorithm(c.algorithm)), c.name);
    EXPECT_EQ(UnifiedMessages("Util"), c.utilLog);
  }
}

TEST(GetDigestAlgorithm, AnswersForAnAlgorithmTheRequestCanBeReducedTo) {
  // The requested algorithm is message-based, with the SHA-256 digest form given as one it can be
  // reduced to; the name is expected to come from that reduced form.
  const TKTokenKeyAlgorithm messageThenDigest(kSecKeyAlgorithmRSASignatureMessagePKCS1v15SHA256,
                                              {kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA256});
  EXPECT_EQ(Util::getDigestAlgorithm(messageThenDigest), "SHA256");
}

TEST(GetSerialNumberHex, LowerCaseHexWithoutLeadingZeroDigits) {
  // Each pair is a decimal serial and its expected hex. For example, 16 is encoded as the single
  // byte 10, so nothing is stripped and the text is 10.
  const std::pair<const char*, const char*> cases[] = {
      {"36609", "8f01"},  // encoded 00 8F 01
      {"10", "a"},        // 0A loses its leading digit
      {"16", "10"},
      {"0", "0"},         // encoded 00: nothing left
      {"-1", "ff"},       // negative serials keep their two's complement bytes
      {"1208925819614629174706175", "ffffffffffffffffffff"},  // 2^80 - 1, encoded with a leading 00
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    // Each serial gets a freshly generated certificate with the default 1024-bit key of
    // MakeCertificateDer.
    const auto certificate = SecCertificateCreateWithData(MakeCertificateDer(c.first));
    ASSERT_TRUE(certificate);
    EXPECT_EQ(getSerialNumberHex(*certificate), c.second);
  }
}

TEST(SecCertificateCreateWithData, RefusesAnythingButExactlyOneCertificate) {
  const PlatformBytes good = MakeCertificateDer("5");
  // Both malformed variants start from the same valid encoding: one has an extra zero byte, and
  // the other is one byte short.
  PlatformBytes trailing = good;
  trailing.push_back(0);
  const PlatformBytes truncated(good.begin(), good.end() - 1);
  EXPECT_TRUE(SecCertificateCreateWithData(good));
  // The rejected inputs are: no bytes, a short byte string that is not a certificate, a
  // certificate with trailing data, and a truncated certificate.
  for (const PlatformBytes& bad : {PlatformBytes{}, PlatformBytes{0x30, 0x03, 0x02, 0x01, 0x05}, trailing, truncated}) {
    EXPECT_FALSE(SecCertificateCreateWithData(bad)) << bad.size();
  }
}
