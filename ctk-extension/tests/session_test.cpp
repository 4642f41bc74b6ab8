// The session's fixed answers (supports, beginAuth, decrypt, key exchange),
// the platform entry rule, and the sign requests refused before anything is
// sent. Driven through the token service as the system would.
#include <gtest/gtest.h>

#include <new>

#include "support/extension_logs.h"
#include "support/failing_allocations.h"
#include "support/test_certificate.h"
#include "token_service.h"
#include "trace_marker.h"

using namespace ctk_test;
using ctk_service::TokenService;

namespace {

// supports, beginAuth and sign log this line right after their Start line; decrypt and key
// exchange log only their Start line.
const std::string kMarker = std::string("[DEBUG] | ") + ctk::kTraceMarker;

std::vector<std::string> sessionLog() { return UnifiedMessages("tokenSession"); }

}  // namespace

// Twelve cases: the five PKCS#1 v1.5 digest algorithms are accepted with no error line, three
// other algorithms are declined, and four other operations are declined whatever the algorithm.
TEST(TokenSessionSupports, SignsWithTheFiveDigestsForAnyKeyAndDeclinesTheRest) {
  struct Case {
    TKTokenOperation operation;
    SecKeyAlgorithm algorithm;
    bool supported;
    std::string error;  // the session's ERROR line, when declined
    // Only the two raw algorithms add a Util line; every other case expects the Util log to stay
    // empty.
    std::vector<std::string> utilLog;
  };
  // The expected error embeds the algorithm's own description, so the test follows whatever text
  // the platform type produces.
  const auto unsupportedAlgorithm = [](SecKeyAlgorithm a) {
    return "[ERROR] | [tokenSession] Algorithm not supported: " + TKTokenKeyAlgorithm(a).description();
  };
  const auto unsupportedOperation = [](std::int64_t raw) {
    return "[ERROR] | [tokenSession] Operation not supported: " + Describe(static_cast<TKTokenOperation>(raw));
  };
  std::vector<Case> cases;
  for (auto a : {kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA1, kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA224,
                 kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA256, kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA384,
                 kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA512}) {
    cases.push_back({TKTokenOperationSignData, a, true, "", {}});
  }
  cases.push_back({TKTokenOperationSignData, kSecKeyAlgorithmRSASignatureRaw, false,
                   unsupportedAlgorithm(kSecKeyAlgorithmRSASignatureRaw),
                   {"[DEBUG] | Request for not supported algorithm: rsaSignatureRaw"}});
  cases.push_back({TKTokenOperationSignData, kSecKeyAlgorithmRSASignatureDigestPKCS1v15Raw, false,
                   unsupportedAlgorithm(kSecKeyAlgorithmRSASignatureDigestPKCS1v15Raw),
                   {"[DEBUG] | Request for not supported algorithm: rsaSignatureDigestPKCS1v15Raw"}});
  // PSS with SHA-256 is declined like the raw ones, but it writes no Util line.
  cases.push_back({TKTokenOperationSignData, kSecKeyAlgorithmRSASignatureDigestPSSSHA256, false,
                   unsupportedAlgorithm(kSecKeyAlgorithmRSASignatureDigestPSSSHA256), {}});
  // Other operations: the algorithm is not examined, even a supported one.
  for (std::int64_t raw : {0, 1, 3, 4}) {
    // Raw value 2 is left out because it is TKTokenOperationSignData; each of these cases uses a
    // supported algorithm to show that only the operation is judged.
    cases.push_back({static_cast<TKTokenOperation>(raw), kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA256, false,
                     unsupportedOperation(raw), {}});
  }

  TokenService service;
  // An empty item list is enough, because supports does not look at the configuration's items.
  service.addConfiguration("t", {});
  const auto session = service.openSession("t");
  for (const Case& c : cases) {
    SCOPED_TRACE(Describe(c.operation) + " " + SecKeyAlgorithmName(c.algorithm));
    // Each case is asked with a string object ID and with a byte object ID, 24 calls in all, and
    // both must give the same answer.
    for (const TKTokenObjectID& key : {TKTokenObjectID(std::string("any")), TKTokenObjectID(PlatformBytes{1, 2})}) {
      // Logs are cleared before every call, so each comparison covers the lines of that one entry
      // only.
      ClearLogs();
      EXPECT_EQ(service.supports(*session, c.operation, c.algorithm, key), c.supported);
      std::vector<std::string> expected = {
          "[DEBUG] | [tokenSession] Start. supports operation " + std::to_string(RawValue(c.operation)), kMarker};
      if (!c.error.empty()) expected.push_back(c.error);
      EXPECT_EQ(sessionLog(), expected);
      EXPECT_EQ(UnifiedMessages("Util"), c.utilLog);
    }
  }
}

TEST(TokenSessionBeginAuth, ReturnsAPlainPasswordOperationForAnyOperation) {
  TokenService service;
  service.addConfiguration("t", {});
  const auto session = service.openSession("t");
  // 99 lies outside the named operations; the same answer for it shows that the operation is not
  // examined.
  for (std::int64_t raw : {0, 2, 3, 99}) {
    ClearLogs();
    NSErrorRef error;
    const auto operation = service.beginAuth(*session, static_cast<TKTokenOperation>(raw), &error);
    const auto* password = dynamic_cast<TKTokenPasswordAuthOperation*>(operation.get());
    ASSERT_NE(password, nullptr);
    // A null password means the operation comes back with nothing filled in.
    EXPECT_EQ(password->password(), nullptr);
    EXPECT_FALSE(error);
    EXPECT_EQ(sessionLog(), (std::vector<std::string>{
                                "[DEBUG] | [tokenSession] Start. beginAuthFor operation: " + std::to_string(raw),
                                kMarker}));
  }
}

TEST(TokenSessionDecryptAndKeyExchange, FailNotImplementedAfterOneLine) {
  TokenService service;
  service.addConfiguration("t", {});
  const auto session = service.openSession("t");
  struct Case {
    std::function<std::optional<PlatformBytes>(NSErrorRef*)> call;
    std::string line;
  };
  const Case cases[] = {
      {[&](NSErrorRef* e) { return service.decrypt(*session, {1, 2}, e); },
       "[DEBUG] | [tokenSession] Start. decrypt ciphertext"},
      {[&](NSErrorRef* e) { return service.keyExchange(*session, {3, 4}, e); },
       "[DEBUG] | [tokenSession] Start. performKeyExchange otherPartyPublicKeyData"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ClearLogs();
    NSErrorRef error;
    // The result is null and the error is TKErrorDomain code -1 with empty userInfo, after one
    // Start line and no marker.
    EXPECT_FALSE(c.call(&error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), TKErrorDomain);
    EXPECT_EQ(error->code(), -1);
    EXPECT_TRUE(error->userInfo().empty());
    EXPECT_EQ(sessionLog(), std::vector<std::string>{c.line});
    // Without an out-location the error is dropped; the result is still null.
    EXPECT_FALSE(c.call(nullptr));
  }
}

// Memory running out at any step, the entry itself included, never throws at
// the system, which would end the extension: the entry answers as it can.
TEST(TokenSessionEntries, RunningOutOfMemoryAnywhereThrowsNothingAtTheSystem) {
  TokenService service;
  service.addConfiguration("t", {});
  const auto session = service.openSession("t");
  const PlatformBytes input{1, 2};
  const TKTokenObjectID key(std::string("any"));
  struct Case {
    const char* name;
    std::function<bool()> call;  // true: a result came back
    bool mayAnswer;              // false: the result is null whatever happens
  };
  const Case cases[] = {
      {"supports",
       [&] {
         // Whether supports answers true or false depends on where the allocation failed, so only
         // the absence of a thrown exception is required.
         return service.supports(*session, TKTokenOperationSignData, kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA256,
                                 key);
       },
       true},
      {"decrypt",
       [&] {
         NSErrorRef error;
         return service.decrypt(*session, input, &error).has_value();
       },
       false},
      {"key exchange",
       [&] {
         NSErrorRef error;
         return service.keyExchange(*session, input, &error).has_value();
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool failureHit = true;
    // succeeding grows by one each round until a whole call runs without reaching the failing
    // allocation, capped at 1000 rounds.
    for (long succeeding = 0; succeeding < 1000 && failureHit; ++succeeding) {
      bool result = false;
      FailAllocationAfter(succeeding);
      // Only bad_alloc is caught; any other exception escapes and fails the test.
      try {
        result = c.call();
      } catch (const std::bad_alloc&) {
        // Thrown by the service before it reached the entry.
      }
      // Called right after the call, so the test's own expectations never meet the failing
      // allocation; it reports whether the failure was reached.
      failureHit = StopFailingAllocations();
      if (!c.mayAnswer) {
        EXPECT_FALSE(result) << "after failing allocation " << succeeding;
      }
    }
    // Still hitting a failure after 1000 rounds would mean the call needs more allocations than
    // were tried.
    EXPECT_FALSE(failureHit) << "the call never got through without a failed allocation";
  }
}

TEST(TokenDriver, MakesATokenForTheConfigurationsInstanceAndSessionsForIt) {
  TokenService service;
  service.addConfiguration("instance-7", {});
  NSErrorRef error;
  // The token takes the configuration's instance ID and keeps a reference to that configuration.
  const auto token = service.token("instance-7", &error);
  ASSERT_TRUE(token);
  EXPECT_FALSE(error);
  EXPECT_EQ(token->instanceID(), "instance-7");
  ASSERT_TRUE(token->configuration());
  // Each session call makes a new session object, and both sessions point back to the one token.
  const auto first = service.session(*token, &error);
  const auto second = service.session(*token, &error);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first, second);
  EXPECT_EQ(&first->token(), token.get());
}

// Requests that fail before a connection is tried: nothing listens here, and
// the socket client must not even start.
TEST(SignFlow, RefusesBeforeSendingInTheOrderOfItsChecks) {
  const PlatformBytes certificate = MakeCertificateDer("42");
  // Makes a certificate item with a chosen object ID and chosen data, so each case can break one
  // input at a time.
  const auto cert = [&](TKTokenObjectID id, PlatformBytes data) {
    return std::make_shared<TKTokenKeychainCertificate>(std::move(data), std::move(id));
  };
  const auto key = std::make_shared<TKTokenKeychainKey>(std::string("k"));
  const auto sha256 = kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA256;
  const auto raw = kSecKeyAlgorithmRSASignatureRaw;
  struct Case {
    const char* name;
    std::vector<TKTokenKeychainItemRef> items;
    SecKeyAlgorithm algorithm;
    std::int64_t code;
    std::string lastLine;
  };
  // The case order mirrors the checks: certificate item present (-6), string object ID (-3),
  // algorithm (-8), certificate data (-3), then JSON encoding (-3). The third case passes the raw
  // algorithm yet gets -3, which shows the object ID is checked first.
  const Case cases[] = {
      {"no items", {}, sha256, -6, "[ERROR] | [tokenSession] Token configuration has no certificate item"},
      {"only a key item", {key}, sha256, -6, "[ERROR] | [tokenSession] Token configuration has no certificate item"},
      {"object ID bytes, checked before the algorithm", {cert(PlatformBytes{0xab, 0x01}, certificate)}, raw, -3,
       "[ERROR] | [tokenSession] Token certificate item has a non-string keyId: {length = 2, bytes = 0xab01}"},
      {"algorithm after the key identifier", {cert(std::string("kid"), certificate)}, raw, -8,
       "[ERROR] | [tokenSession] Algorithm not supported: " + TKTokenKeyAlgorithm(raw).description()},
      {"certificate data after the algorithm", {cert(std::string("kid"), PlatformBytes{0x30, 0x00})}, sha256, -3,
       "[ERROR] | [tokenSession] Invalid certificate data for keyId: kid"},
      {"key identifier not UTF-8", {cert(std::string("k\xff"), certificate)}, sha256, -3,
       "[ERROR] | [tokenSession] Failed to encode JSON as UTF-8 string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TokenService service;
    // A fresh service for each case keeps items from one case out of the next.
    service.addConfiguration("t", c.items);
    const auto session = service.openSession("t");
    ClearLogs();
    NSErrorRef error;
    EXPECT_FALSE(service.sign(*session, PlatformBytes(32, 7), c.algorithm, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), TKErrorDomain);
    EXPECT_EQ(error->code(), c.code);
    EXPECT_TRUE(error->userInfo().empty());
    const auto log = sessionLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), c.lastLine);
    // Every refusal comes after the Start line and the marker, whichever check fails.
    EXPECT_EQ(log[0], "[DEBUG] | [tokenSession] Start. sign dataToSign");
    EXPECT_EQ(log[1], kMarker);
    // Entries, not messages, are checked, so no SocketClient line of any level may appear.
    EXPECT_TRUE(UnifiedEntries("SocketClient").empty());
  }
}
