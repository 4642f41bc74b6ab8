// The stand-in's command protocol, seen from a client: one stand-in serves
// every test of this program (it runs in a network namespace of its own).

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <thread>

#include <openssl/x509v3.h>

#include "support/crypto_checks.h"
#include "support/protocol_client.h"
#include "support/running_standin.h"
#include "support/standin_process.h"
#include "support/temp_dir.h"

using namespace standin_test;
using nlohmann::json;

namespace {

TempDir* gDataDir = nullptr;

class StandinEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    gDataDir = new TempDir;
    standin_ = std::make_unique<RunningStandin>(
        std::vector<std::string>{"--data-dir", gDataDir->Path()}, gDataDir->Path(),
        gDataDir->File("standin.log"));
    ASSERT_TRUE(standin_->Ready()) << ReadFile(gDataDir->File("standin.log"));
  }
  void TearDown() override {
    // The run fails unless Stop reports 0.
    EXPECT_EQ(standin_->Stop(), 0);
    standin_.reset();
    delete gDataDir;
  }

 private:
  std::unique_ptr<RunningStandin> standin_;
};

json control(const json& params) { return Command("StandinControl", params); }

// The digest goes out already computed and base64-encoded. The algorithm name is sent exactly as
// given, so its letter case is the caller's choice.
json signHash(const std::string& keyId, const std::string& algorithm, const Bytes& digest) {
  return Command("SignHash",
                 {{"keyId", keyId}, {"hashAlgorithm", algorithm}, {"hash", EncodeBase64(digest)}});
}

// Indexes the listing by keyId; if a keyId repeats, its last entry wins.
std::map<std::string, json> listedByKeyId() {
  std::map<std::string, json> entries;
  const json reply = Command("ListCertificates", json::object());
  for (const json& entry : reply["result"]["certificates"]) {
    entries[entry["keyId"].get<std::string>()] = entry;
  }
  return entries;
}

// Returns an empty Certificate when the key is not listed, so callers assert on it before use.
// "content" holds base64 DER.
Certificate certificateOf(const std::string& keyId) {
  const auto entries = listedByKeyId();
  const auto entry = entries.find(keyId);
  if (entry == entries.end()) return nullptr;
  return ParseCertificate(DecodeBase64(entry->second["content"].get<std::string>()));
}

// at() throws for a reply without "result", such as a refusal, instead of quietly reading null.
Bytes signatureOf(const json& reply) {
  return DecodeBase64(reply.at("result").at("signature").get<std::string>());
}

// Every test starts without faults, whatever the one before it did.
class StandinProtocol : public ::testing::Test {
 protected:
  // An empty failSign turns off refusals. Without this reset, a test that armed faults would break
  // the tests after it.
  void SetUp() override {
    ASSERT_EQ(control({{"failSign", ""}, {"signatureMode", "normal"}})["success"], true);
  }
};

// What a TLS server with the certificate as its only trust anchor checks of
// a client certificate (as with s_server -Verify and -CAfile of the certificate).
bool acceptedAsTlsClient(X509* certificate) {
  // The certificate is its own only trust anchor, so verification passes only if it checks against
  // itself and its extensions allow the TLS client purpose.
  X509_STORE* store = X509_STORE_new();
  X509_STORE_CTX* context = X509_STORE_CTX_new();
  bool ok = X509_STORE_add_cert(store, certificate) == 1 &&
            X509_STORE_CTX_init(context, store, certificate, nullptr) == 1 &&
            X509_STORE_CTX_set_purpose(context, X509_PURPOSE_SSL_CLIENT) == 1 &&
            X509_verify_cert(context) == 1;
  // The context refers to the store, so it is freed first.
  X509_STORE_CTX_free(context);
  X509_STORE_free(store);
  return ok;
}

TEST_F(StandinProtocol, ListsTheDemoSetSortedWithSerialTextOnlyWhereGiven) {
  const json reply = Command("ListCertificates", json::object());
  ASSERT_EQ(reply["success"], true) << reply;
  // The id echoed back is the fixed one that Command sends.
  EXPECT_EQ(reply["id"], "0123456789abcdef");
  const json& certificates = reply["result"]["certificates"];
  ASSERT_EQ(certificates.size(), 2u) << reply;
  EXPECT_EQ(certificates[0]["keyId"], "demo-rsa2048");
  // The serial text is compared as sent. The 3072-bit entry has no serialNumber member at all, not
  // an empty one.
  EXPECT_EQ(certificates[0]["serialNumber"], "0A1B2C");
  EXPECT_EQ(certificates[1]["keyId"], "demo-rsa3072");
  EXPECT_FALSE(certificates[1].contains("serialNumber"));

  struct Expected { const char* commonName; int bits; };
  const Expected expected[] = {{"Alice Example", 2048}, {"Bob Example", 3072}};
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(certificates[i]["keyId"].get<std::string>());
    Certificate certificate = ParseCertificate(DecodeBase64(certificates[i]["content"]));
    ASSERT_TRUE(certificate);
    EXPECT_EQ(CommonName(certificate.get()), expected[i].commonName);
    EXPECT_EQ(KeyBits(certificate.get()), expected[i].bits);
    int days = 0;
    int seconds = 0;
    // ASN1_TIME_diff returns 1 on success; 3650 days is at least ten years of validity.
    ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(certificate.get()),
                             X509_get0_notAfter(certificate.get())),
              1);
    EXPECT_GE(days, 3650);
    EXPECT_TRUE(X509_get_key_usage(certificate.get()) & KU_DIGITAL_SIGNATURE);
    EXPECT_TRUE(X509_get_extended_key_usage(certificate.get()) & XKU_SSL_CLIENT);
    EXPECT_TRUE(acceptedAsTlsClient(certificate.get()));
  }
  Certificate alice = ParseCertificate(DecodeBase64(certificates[0]["content"]));
  // Reading the certificate's serial as an integer ties the listed text "0A1B2C" to the
  // certificate itself.
  EXPECT_EQ(ASN1_INTEGER_get(X509_get0_serialNumber(alice.get())), 0x0A1B2C);
}

// The protocol name of the algorithm and the OpenSSL name used to hash and verify are kept apart,
// because letter case in the protocol name is part of what is tested.
struct SignCase {
  const char* hashAlgorithm;  // as sent
  const char* opensslDigest;
  const char* keyId;
};

class SignHashAlgorithms : public StandinProtocol, public ::testing::WithParamInterface<SignCase> {};

TEST_P(SignHashAlgorithms, SignatureVerifiesWithTheCertificatesKey) {
  const SignCase& c = GetParam();
  const Bytes digest = Digest(c.opensslDigest, "a message to sign");
  const json reply = signHash(c.keyId, c.hashAlgorithm, digest);
  ASSERT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(reply["id"], "0123456789abcdef");
  EXPECT_EQ(reply["result"]["keyId"], c.keyId);
  Certificate certificate = certificateOf(c.keyId);
  ASSERT_TRUE(certificate);
  const Bytes signature = signatureOf(reply);
  // A PKCS#1 v1.5 signature is as long as the modulus: 2048 bits gives 256 bytes, and 256 * 8 =
  // 2048.
  EXPECT_EQ(signature.size() * 8, static_cast<std::size_t>(KeyBits(certificate.get())));
  EXPECT_TRUE(VerifySignature(certificate.get(), c.opensslDigest, digest, signature));
}

// Every algorithm is tried in all-lower and all-upper case on the 2048-bit key, plus two cases on
// the 3072-bit key. Mixed case is refused in SignHashRefusals.
INSTANTIATE_TEST_SUITE_P(
    LowerAndUpperCaseNames, SignHashAlgorithms,
    ::testing::Values(SignCase{"sha1", "SHA1", "demo-rsa2048"},
                      SignCase{"sha224", "SHA224", "demo-rsa2048"},
                      SignCase{"sha256", "SHA256", "demo-rsa2048"},
                      SignCase{"sha384", "SHA384", "demo-rsa2048"},
                      SignCase{"sha512", "SHA512", "demo-rsa2048"},
                      SignCase{"md5", "MD5", "demo-rsa2048"},
                      SignCase{"SHA1", "SHA1", "demo-rsa2048"},
                      SignCase{"SHA224", "SHA224", "demo-rsa2048"},
                      SignCase{"SHA256", "SHA256", "demo-rsa2048"},
                      SignCase{"SHA384", "SHA384", "demo-rsa2048"},
                      SignCase{"SHA512", "SHA512", "demo-rsa2048"},
                      SignCase{"MD5", "MD5", "demo-rsa2048"},
                      SignCase{"sha256", "SHA256", "demo-rsa3072"},
                      SignCase{"SHA512", "SHA512", "demo-rsa3072"}));

struct RefusalCase {
  const char* name;
  json params;  // one thing wrong, compared with a good sha256 request
  const char* errorCode;
};

class SignHashRefusals : public StandinProtocol,
                         public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(SignHashRefusals, AnswersWithTheErrorCode) {
  // A request that would succeed; each case spoils it in exactly one way.
  json params = {{"keyId", "demo-rsa2048"},
                 {"hashAlgorithm", "sha256"},
                 {"hash", EncodeBase64(Digest("SHA256", "x"))}};
  // merge_patch removes a member whose patch value is null, so KeyIdMissing drops keyId. Other
  // values replace or add members, so SerialNumberNotText adds serialNumber 7.
  params.merge_patch(GetParam().params);
  const json reply = Command("SignHash", params);
  EXPECT_EQ(reply["success"], false) << reply;
  EXPECT_EQ(reply["errorCode"], GetParam().errorCode) << reply;
  EXPECT_TRUE(reply["error"].is_string());
  EXPECT_FALSE(reply.contains("result"));
  EXPECT_EQ(reply["id"], "0123456789abcdef");
}

// DigestOfAnotherLength sends 20 bytes under sha256, which needs 32. The name generator gives each
// case a readable test name.
INSTANTIATE_TEST_SUITE_P(
    OneBadParameterEach, SignHashRefusals,
    ::testing::Values(
        RefusalCase{"UnknownKey", {{"keyId", "no-such-key"}}, "KeyNotFound"},
        RefusalCase{"KeyIdLeavingTheDataDir", {{"keyId", "../demo-rsa2048"}}, "KeyNotFound"},
        RefusalCase{"UnknownAlgorithm", {{"hashAlgorithm", "sha3-256"}}, "UnsupportedAlgorithm"},
        RefusalCase{"MixedCaseAlgorithm", {{"hashAlgorithm", "Sha256"}}, "UnsupportedAlgorithm"},
        RefusalCase{"DigestOfAnotherLength",
                    {{"hash", EncodeBase64(Bytes(20, 0x11))}},
                    "InvalidHashLength"},
        RefusalCase{"HashNotBase64", {{"hash", "not*base64"}}, "InvalidRequest"},
        RefusalCase{"KeyIdMissing", {{"keyId", nullptr}}, "InvalidRequest"},
        RefusalCase{"SerialNumberNotText", {{"serialNumber", 7}}, "InvalidRequest"}),
    [](const auto& info) { return std::string(info.param.name); });

// An optional serialNumber given as text does not stop signing.
TEST_F(StandinProtocol, SignHashAcceptsASerialNumber) {
  const Bytes digest = Digest("SHA256", "with serial");
  const json reply = Command("SignHash", {{"keyId", "demo-rsa2048"},
                                          {"hashAlgorithm", "sha256"},
                                          {"hash", EncodeBase64(digest)},
                                          {"serialNumber", "0A1B2C"}});
  ASSERT_EQ(reply["success"], true) << reply;
  EXPECT_TRUE(VerifySignature(certificateOf("demo-rsa2048").get(), "SHA256", digest,
                              signatureOf(reply)));
}

TEST_F(StandinProtocol, ExportKeyGivesTheCertificatesPublicKey) {
  // Each string is built from a literal, so SCOPED_TRACE and the comparisons get std::string.
  for (const std::string keyId : {"demo-rsa2048", "demo-rsa3072"}) {
    SCOPED_TRACE(keyId);
    const json reply = Command("ExportKey", {{"keyId", keyId}});
    ASSERT_EQ(reply["success"], true) << reply;
    EXPECT_EQ(reply["result"]["keyId"], keyId);
    Certificate certificate = certificateOf(keyId);
    ASSERT_TRUE(certificate);
    // The base64 values in the reply must decode to exactly the certificate's bytes.
    EXPECT_EQ(DecodeBase64(reply["result"]["rsaPublicExponent"]), RsaExponent(certificate.get()));
    EXPECT_EQ(DecodeBase64(reply["result"]["rsaModulus"]), RsaModulus(certificate.get()));
  }
  const json unknown = Command("ExportKey", {{"keyId", "no-such-key"}});
  EXPECT_EQ(unknown["success"], false);
  EXPECT_EQ(unknown["errorCode"], "KeyNotFound");
}

// Armed without failCount, only the next signature is refused. failCount 2 refuses two, and -1
// keeps refusing until failSign is cleared with an empty string.
TEST_F(StandinProtocol, FailSignRefusesTheCountedSignaturesThenSignsAgain) {
  const Bytes digest = Digest("SHA256", "refused");
  const auto signOnce = [&] { return signHash("demo-rsa2048", "sha256", digest); };

  const json armed = control({{"failSign", "UserCancelled"}});
  EXPECT_EQ(armed["success"], true);
  // A successful StandinControl answers with an empty object.
  EXPECT_EQ(armed["result"], json::object());
  const json refused = signOnce();
  EXPECT_EQ(refused["success"], false);
  EXPECT_EQ(refused["errorCode"], "UserCancelled");
  EXPECT_EQ(signOnce()["success"], true);

  ASSERT_EQ(control({{"failSign", "Unknown"}, {"failCount", 2}})["success"], true);
  // The two refusals still follow the export, so ExportKey neither fails nor uses up the count.
  EXPECT_EQ(Command("ExportKey", {{"keyId", "demo-rsa2048"}})["success"], true)
      << "only signatures are refused";
  EXPECT_EQ(signOnce()["errorCode"], "Unknown");
  EXPECT_EQ(signOnce()["errorCode"], "Unknown");
  EXPECT_EQ(signOnce()["success"], true);

  ASSERT_EQ(control({{"failSign", "SomethingElse"}, {"failCount", -1}})["success"], true);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(signOnce()["errorCode"], "SomethingElse");
  ASSERT_EQ(control({{"failSign", ""}})["success"], true);
  const json healed = signOnce();
  ASSERT_EQ(healed["success"], true);
  EXPECT_TRUE(VerifySignature(certificateOf("demo-rsa2048").get(), "SHA256", digest,
                              signatureOf(healed)));
}

// Each request is invalid in one way: an unknown mode, a failCount below -1, an unknown member,
// and params that are not an object. The final successful signature shows that the two requests
// naming UserCancelled did not take effect.
TEST_F(StandinProtocol, InvalidControlParamsChangeNothing) {
  for (const json& params : {json{{"signatureMode", "sideways"}},
                             json{{"failSign", "UserCancelled"}, {"failCount", -2}},
                             json{{"failSign", "UserCancelled"}, {"retries", 1}},
                             json("failSign")}) {
    const json reply = control(params);
    EXPECT_EQ(reply["success"], false) << params;
    EXPECT_EQ(reply["errorCode"], "InvalidRequest") << params;
  }
  EXPECT_EQ(signHash("demo-rsa2048", "sha256", Digest("SHA256", "x"))["success"], true);
}

// expected maps the correct signature to the bytes the mode must produce.
struct ModeCase {
  const char* mode;
  Bytes (*expected)(const Bytes& correct);
};

class SignatureModes : public StandinProtocol, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(SignatureModes, BendTheCorrectSignature) {
  const Bytes digest = Digest("SHA384", "bent");
  // PKCS#1 v1.5 signatures are deterministic: the same request signs the same.
  const Bytes correct = signatureOf(signHash("demo-rsa3072", "sha384", digest));
  ASSERT_EQ(control({{"signatureMode", GetParam().mode}})["success"], true);
  const json bent = signHash("demo-rsa3072", "sha384", digest);
  ASSERT_EQ(bent["success"], true) << bent;
  // With the 3072-bit key, "short" must give the 384-byte signature minus its first byte, 383
  // bytes; the "long" modes add one leading byte, 385.
  EXPECT_EQ(signatureOf(bent), GetParam().expected(correct));
  ASSERT_EQ(control({{"signatureMode", "normal"}})["success"], true);
  // Going back to normal gives the identical signature again.
  EXPECT_EQ(signatureOf(signHash("demo-rsa3072", "sha384", digest)), correct);
}

INSTANTIATE_TEST_SUITE_P(
    AllModes, SignatureModes,
    ::testing::Values(
        ModeCase{"normal", [](const Bytes& s) { return s; }},
        ModeCase{"short", [](const Bytes& s) { return Bytes(s.begin() + 1, s.end()); }},
        ModeCase{"long-zero",
                 [](const Bytes& s) { Bytes b{0x00}; b.insert(b.end(), s.begin(), s.end()); return b; }},
        ModeCase{"long",
                 [](const Bytes& s) { Bytes b{0x01}; b.insert(b.end(), s.begin(), s.end()); return b; }},
        ModeCase{"empty", [](const Bytes&) { return Bytes(); }}),
    [](const auto& info) {
      // Test names may not contain '-', so "long-zero" becomes "long_zero".
      std::string name = info.param.mode;
      for (char& c : name) c = c == '-' ? '_' : c;
      return name;
    });

// The token extension's request: lower-case command, members in its own
// order, no "process", solidi escaped, upper-case algorithm, a hex serial.
TEST_F(StandinProtocol, TokenExtensionSignhashRequest) {
  // Tries "extension 0", "extension 1" and so on until the base64 text contains '/', so that the
  // escaped solidus is always exercised.
  Bytes digest;
  std::string hashText;
  for (int i = 0; hashText.find('/') == std::string::npos; ++i) {
    digest = Digest("SHA256", "extension " + std::to_string(i));
    hashText = EncodeBase64(digest);
  }
  std::string escaped;
  for (const char c : hashText) escaped += c == '/' ? std::string("\\/") : std::string(1, c);
  const std::string request =
      R"({"params":{"keyId":"demo-rsa2048","hashAlgorithm":"SHA256","hash":")" + escaped +
      R"(","serialNumber":"a1b2c"},"id":"fedcba9876543210","command":"signhash"})";

  const std::optional<std::string> replyText = Exchange(request);
  ASSERT_TRUE(replyText);
  const json reply = json::parse(*replyText);
  ASSERT_TRUE(reply.is_object());
  EXPECT_EQ(reply["id"], "fedcba9876543210");
  ASSERT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(reply["result"]["keyId"], "demo-rsa2048");
  const std::string signature = reply["result"]["signature"];
  EXPECT_TRUE(IsStrictBase64(signature));
  EXPECT_TRUE(VerifySignature(certificateOf("demo-rsa2048").get(), "SHA256", digest,
                              DecodeBase64(signature)));

  // A refusal carries no "result", which the extension could not decode.
  ASSERT_EQ(control({{"failSign", "AuthFailed"}})["success"], true);
  // A missing reply parses as null instead of reading an empty optional.
  const json refused = json::parse(Exchange(request).value_or("null"));
  EXPECT_EQ(refused["success"], false);
  EXPECT_EQ(refused["errorCode"], "AuthFailed");
  EXPECT_TRUE(refused["error"].is_string());
  EXPECT_EQ(refused["id"], "fedcba9876543210");
  EXPECT_FALSE(refused.contains("result"));
}

TEST_F(StandinProtocol, RequestArrivingInPiecesIsAnsweredOnceComplete) {
  const std::string list = json{{"command", "ListCertificates"},
                                {"id", "00000000000000aa"},
                                {"params", json::object()},
                                {"process", "piecewise"}}
                               .dump();
  const std::optional<std::string> listed =
      Exchange(list, ExchangeOptions{1, std::chrono::milliseconds(1)});
  ASSERT_TRUE(listed);
  EXPECT_EQ(json::parse(*listed)["result"]["certificates"].size(), 2u);

  const Bytes digest = Digest("SHA512", "piecewise");
  const std::string sign = json{{"command", "SignHash"},
                                {"id", "00000000000000bb"},
                                {"params",
                                 {{"keyId", "demo-rsa3072"},
                                  {"hashAlgorithm", "sha512"},
                                  {"hash", EncodeBase64(digest)}}},
                                {"process", "piecewise"}}
                               .dump();
  // Pieces of 7 bytes with 2 ms pauses.
  const std::optional<std::string> signedReply =
      Exchange(sign, ExchangeOptions{7, std::chrono::milliseconds(2)});
  ASSERT_TRUE(signedReply);
  const json reply = json::parse(*signedReply);
  ASSERT_EQ(reply["success"], true) << reply;
  EXPECT_TRUE(VerifySignature(certificateOf("demo-rsa3072").get(), "SHA512", digest,
                              signatureOf(reply)));
}

struct MalformedCase {
  const char* name;
  const char* request;
  const char* errorCode;
  // When this is null, the reply must not contain "id" at all.
  const char* echoedId;  // null: no "id" in the reply
};

class MalformedRequests : public StandinProtocol,
                          public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedRequests, AnswerWithAFailure) {
  const std::optional<std::string> text = Exchange(GetParam().request);
  ASSERT_TRUE(text);
  const json reply = json::parse(*text);
  EXPECT_EQ(reply["success"], false);
  EXPECT_EQ(reply["errorCode"], GetParam().errorCode);
  if (GetParam().echoedId != nullptr) {
    EXPECT_EQ(reply["id"], GetParam().echoedId);
  } else {
    EXPECT_FALSE(reply.contains("id"));
  }
}

// An id is echoed only when it is a string, so a numeric 7 is dropped. Command names are
// case-sensitive.
INSTANTIATE_TEST_SUITE_P(
    Envelope, MalformedRequests,
    ::testing::Values(
        MalformedCase{"Array", "[1,2]", "InvalidRequest", nullptr},
        MalformedCase{"BareString", "\"ListCertificates\"", "InvalidRequest", nullptr},
        MalformedCase{"NoCommand", R"({"id":"x1","params":{}})", "InvalidRequest", "x1"},
        MalformedCase{"UnknownCommand", R"({"command":"Frobnicate","id":"x2"})", "UnknownCommand",
                      "x2"},
        MalformedCase{"CommandOfOtherCase", R"({"command":"listcertificates","id":"x3"})",
                      "UnknownCommand", "x3"},
        MalformedCase{"ParamsNotAnObject", R"({"command":"SignHash","id":"x4","params":"p"})",
                      "InvalidRequest", "x4"},
        MalformedCase{"NumericIdIsNotEchoed", R"({"command":"ExportKey","id":7,"params":{}})",
                      "InvalidRequest", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StandinProtocol, OversizedRequestIsDroppedAndTheStandinGoesOn) {
  std::string huge = "[";
  while (huge.size() <= 1100 * 1024) huge += "0,";
  EXPECT_TRUE(ClosedWithoutReply(huge));
  EXPECT_EQ(Command("ListCertificates", json::object())["success"], true);
}

// 16 threads sign 4 times each, 64 signatures in all. results is sized before any thread starts
// and each thread writes only its own slot, so no lock is needed.
TEST_F(StandinProtocol, SixteenConcurrentSignersAllGetValidSignatures) {
  constexpr int kSigners = 16;
  constexpr int kRounds = 4;
  std::vector<std::vector<std::pair<Bytes, json>>> results(kSigners);
  std::vector<std::thread> signers;
  for (int s = 0; s < kSigners; ++s) {
    signers.emplace_back([s, &results] {
      for (int r = 0; r < kRounds; ++r) {
        // Each digest is distinct, for example "signer 3/2".
        const Bytes digest = Digest("SHA256", "signer " + std::to_string(s) + "/" + std::to_string(r));
        results[s].emplace_back(digest, signHash("demo-rsa2048", "sha256", digest));
      }
    });
  }
  // All threads are joined before any result is read.
  for (std::thread& signer : signers) signer.join();
  Certificate certificate = certificateOf("demo-rsa2048");
  ASSERT_TRUE(certificate);
  for (const auto& signerResults : results) {
    ASSERT_EQ(signerResults.size(), static_cast<std::size_t>(kRounds));
    for (const auto& [digest, reply] : signerResults) {
      ASSERT_EQ(reply["success"], true) << reply;
      EXPECT_TRUE(VerifySignature(certificate.get(), "SHA256", digest, signatureOf(reply)));
    }
  }
}

// Keys added with --add-key appear in the next listing; a missing certificate
// file hides its key; EC keys are listed as they are but cannot sign.
TEST_F(StandinProtocol, DataDirIsReadAgainForEveryRequest) {
  // Files added to the shared data directory must go away. The destructor of Cleanup runs even
  // when an ASSERT returns early, and removing a file that does not exist just fails quietly.
  const std::string dir = gDataDir->Path();
  const std::string log = gDataDir->File("add-key.log");
  struct Cleanup {
    std::string dir;
    ~Cleanup() {
      for (const char* name : {"test-ec.key.pem", "test-ec.cert.pem", "test-rsa.key.pem",
                               "test-rsa.cert.pem", "test-rsa.serial"}) {
        std::remove((dir + "/" + name).c_str());
      }
    }
  } cleanup{dir};

  ASSERT_EQ(RunToEnd(STANDIN_PROGRAM,
                     {"--add-key", "test-ec", "--ec", "--cn", "Eve Example", "--data-dir", dir},
                     log),
            0)
      << ReadFile(log);
  ASSERT_EQ(RunToEnd(STANDIN_PROGRAM,
                     {"--add-key", "test-rsa", "--bits", "1024", "--serial", "00FF", "--cn",
                      "Carol Example", "--data-dir", dir},
                     log),
            0)
      << ReadFile(log);

  const json listed = Command("ListCertificates", json::object());
  std::vector<std::string> keyIds;
  for (const json& entry : listed["result"]["certificates"]) keyIds.push_back(entry["keyId"]);
  // The listing comes back sorted by keyId, with the new keys after the demo ones.
  EXPECT_EQ(keyIds, (std::vector<std::string>{"demo-rsa2048", "demo-rsa3072", "test-ec", "test-rsa"}));

  Certificate ec = certificateOf("test-ec");
  ASSERT_TRUE(ec);
  EXPECT_EQ(EVP_PKEY_get_base_id(X509_get0_pubkey(ec.get())), EVP_PKEY_EC);
  EXPECT_EQ(CommonName(ec.get()), "Eve Example");
  // The EC key is listed, but both SignHash and ExportKey refuse it with UnsupportedKeyType.
  EXPECT_EQ(signHash("test-ec", "sha256", Digest("SHA256", "ec"))["errorCode"], "UnsupportedKeyType");
  EXPECT_EQ(Command("ExportKey", {{"keyId", "test-ec"}})["errorCode"], "UnsupportedKeyType");

  // The serial is listed as text exactly as given, while the certificate holds the number 0xFF,
  // 255.
  EXPECT_EQ(listedByKeyId()["test-rsa"]["serialNumber"], "00FF");
  Certificate carol = certificateOf("test-rsa");
  ASSERT_TRUE(carol);
  EXPECT_EQ(ASN1_INTEGER_get(X509_get0_serialNumber(carol.get())), 0xFF);
  EXPECT_EQ(KeyBits(carol.get()), 1024);
  const Bytes digest = Digest("SHA1", "carol");
  EXPECT_TRUE(VerifySignature(carol.get(), "SHA1", digest,
                              signatureOf(signHash("test-rsa", "sha1", digest))));

  // Only the certificate file is removed; its key file stays, yet the key disappears from the
  // listing and from signing.
  ASSERT_EQ(std::remove((dir + "/test-rsa.cert.pem").c_str()), 0);
  EXPECT_EQ(listedByKeyId().count("test-rsa"), 0u);
  EXPECT_EQ(signHash("test-rsa", "sha1", digest)["errorCode"], "KeyNotFound");

  // Adding a key id that already exists must exit with status 1. Cleanup then removes the
  // remaining files.
  EXPECT_EQ(RunToEnd(STANDIN_PROGRAM, {"--add-key", "test-ec", "--ec", "--data-dir", dir}, log), 1)
      << "an existing key is never overwritten";
}

}  // namespace

// gtest takes ownership of the environment, which must be registered before RUN_ALL_TESTS.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new StandinEnvironment);
  return RUN_ALL_TESTS();
}
