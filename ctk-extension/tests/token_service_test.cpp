// The extension driven as the system drives it (driver -> token -> session)
// against the Tavrin Desktop stand-in, with real keys: every signature is
// verified with the configuration's certificate.
#include <gtest/gtest.h>

#include "support/crypto_checks.h"
#include "support/extension_logs.h"
#include "support/protocol_client.h"
#include "support/standin_keys.h"
#include "token_service.h"

using namespace ctk_test;
using ctk_service::TokenService;

namespace {

// Pairs a platform signing algorithm with the OpenSSL digest name used to hash the input and to
// verify the result.
struct DigestAlgorithm {
  SecKeyAlgorithm algorithm;
  const char* opensslName;
};

// These are the five PKCS#1 v1.5 digest-signing algorithms that each key's session must both claim
// to support and sign with.
const DigestAlgorithm kAccepted[] = {
    {kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA1, "SHA1"},
    {kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA224, "SHA224"},
    {kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA256, "SHA256"},
    {kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA384, "SHA384"},
    {kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA512, "SHA512"},
};

}  // namespace

TEST(TokenService, SignsWithEveryAcceptedDigestAndVerifiesWithTheCertificate) {
  // Each key gets a fresh service and session, so no state from one key carries into the next pass
  // of the loop.
  for (const StandinKey& key : kStandinKeys) {
    TokenService service;
    const PlatformBytes der = StandinWithKeys::CertificateDer(key.keyId);
    // Empty bytes mean no certificate file was readable for this key, and nothing after this line
    // could be verified.
    ASSERT_FALSE(der.empty());
    service.addCertificateConfiguration("token-" + key.keyId, key.keyId, der);
    const auto session = service.openSession("token-" + key.keyId);
    const auto certificate = standin_test::ParseCertificate(der);
    for (const DigestAlgorithm& digest : kAccepted) {
      SCOPED_TRACE(key.keyId + " " + digest.opensslName);
      ASSERT_TRUE(service.supports(*session, TKTokenOperationSignData, digest.algorithm));
      const auto hash = standin_test::Digest(digest.opensslName, "document for " + key.keyId);
      NSErrorRef error;
      const auto signature = service.sign(*session, hash, digest.algorithm, &error);
      ASSERT_TRUE(signature) << (error ? error->description() : "");
      // An RSA signature is as long as the modulus: 2048 bits gives 256 bytes, and 3072 bits gives
      // 384.
      EXPECT_EQ(signature->size(), static_cast<std::size_t>(key.bits / 8));
      EXPECT_TRUE(standin_test::VerifySignature(certificate.get(), digest.opensslName, hash, *signature));
    }
    // What the platform must not get: decryption and key exchange.
    EXPECT_FALSE(service.supports(*session, TKTokenOperation::DecryptData, kSecKeyAlgorithmRSAEncryptionPKCS1));
    NSErrorRef error;
    EXPECT_FALSE(service.decrypt(*session, {1}, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), -1);
    EXPECT_FALSE(service.keyExchange(*session, {1}, &error));
    EXPECT_EQ(error->code(), -1);
  }
}

TEST(TokenService, RefusalsOfTavrinDesktopBecomePlatformErrors) {
  struct Case {
    const char* name;
    nlohmann::json control;  // StandinControl params before the request
    std::string keyId;
    std::size_t digestSize;
    std::string domain;
    std::int64_t code;
  };
  const std::string key = kStandinKeys[0].keyId;
  const Case cases[] = {
      {"the user cancels", {{"failSign", "UserCancelled"}}, key, 32, NSCocoaErrorDomain, -128},
      {"an unknown desktop code", {{"failSign", "KeyLocked"}}, key, 32, NSCocoaErrorDomain, -4960},
      {"a key Tavrin Desktop does not hold", nlohmann::json::object(), "no-such-key", 32, NSCocoaErrorDomain, -4960},
      {"a digest of the wrong length", nlohmann::json::object(), key, 20, NSCocoaErrorDomain, -4960},
      {"an empty signature", {{"signatureMode", "empty"}}, key, 32, TKErrorDomain, -3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.control.empty()) {
      ASSERT_EQ(standin_test::Command("StandinControl", c.control)["success"], true);
    }
    TokenService service;
    service.addCertificateConfiguration("t", c.keyId, StandinWithKeys::CertificateDer(key));
    const auto session = service.openSession("t");
    NSErrorRef error;
    // The digest is filled with the byte 9. Its length decides the case: 32 bytes matches SHA-256
    // and 20 does not, which drives the wrong-length case.
    EXPECT_FALSE(service.sign(*session, PlatformBytes(c.digestSize, 9), kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA256,
                              &error));
    standin_test::Command("StandinControl", {{"failSign", ""}, {"signatureMode", "normal"}});
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), c.domain);
    EXPECT_EQ(error->code(), c.code);
    // Only errors in the Cocoa domain must carry a description and a recovery suggestion; the
    // empty-signature case in the token domain is not checked for them.
    if (c.domain == NSCocoaErrorDomain) {
      EXPECT_FALSE(error->localizedDescription().empty());
      EXPECT_EQ(error->userInfo().count(NSLocalizedRecoverySuggestionErrorKey), 1u);
    }
  }
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The temporary HOME lives through all of RUN_ALL_TESTS, so the environment's SetUp and TearDown
  // both run inside it.
  TemporaryHome home;
  ::testing::AddGlobalTestEnvironment(new StandinWithKeys);
  return RUN_ALL_TESTS();
}
