// The socket client and the sign flow against a scripted peer on Tavrin
// Desktop's port: trickled, scalar, oversize and cut-off replies, and the
// failure table of the sign flow for every kind of reply.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "socket_client.h"
#include "support/extension_logs.h"
#include "support/scripted_peer.h"
#include "support/test_certificate.h"
#include "token_service.h"

using namespace ctk_test;
using ctk::SocketClient;
using ctk_service::TokenService;

namespace {

// The request sent in every SocketClient case; each case also checks that the peer received
// exactly these bytes.
const std::string kRequest = R"({"command":"signhash","id":"1"})";
// Only a prefix, because the logged line goes on with an errno value that the tests do not fix.
const std::string kClosedEarly = "[ERROR] | Socket closed or read failed before a full response. errno=";

bool hasLineStartingWith(const std::vector<std::string>& lines, const std::string& start) {
  for (const auto& line : lines) {
    // rfind from position 0 can match only at the front, so this is a prefix test.
    if (line.rfind(start, 0) == 0) return true;
  }
  return false;
}

}  // namespace

TEST(SocketClient, ReadsUntilTheReplyIsACompleteObjectOrArray) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::optional<std::string> reply;
  };
  // A read ends only when the reply forms a complete JSON object or array. The scalars 12, "text",
  // true and null never end it, so those cases end when the peer closes and give no reply. The NUL
  // case sends the 4 bytes {, }, NUL, { as one piece; although {} alone is complete, that case
  // expects no reply.
  const Case cases[] = {
      {"one piece", {R"({"success":true})"}, R"({"success":true})"},
      {"split inside a string and a number", {R"({"id":"ab)", R"(c","n":1)", R"(2})"}, R"({"id":"abc","n":12})"},
      {"an array", {"[1,", "2]"}, "[1,2]"},
      {"a number never completes", {"12"}, std::nullopt},
      {"a text never completes", {R"("text")"}, std::nullopt},
      {"true never completes", {"true"}, std::nullopt},
      {"null never completes", {"null"}, std::nullopt},
      {"closed without answering", {}, std::nullopt},
      {"closed mid-reply", {R"({"success":tr)"}, std::nullopt},
      {"a NUL after the object", {std::string("{}\0{", 4)}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearLogs();
    // Declared inside the loop, so each case gets its own peer scripted with its own pieces.
    ScriptedPeer peer(c.pieces);
    const auto reply = SocketClient().sendMessage(kRequest);
    EXPECT_EQ(reply, c.reply);
    EXPECT_EQ(peer.Request(), kRequest);
    const auto log = UnifiedMessages("SocketClient");
    if (c.reply) {
      // The count is the reply's size in bytes; for the split case {"id":"abc","n":12} it is 19.
      EXPECT_EQ(log.back(), "[DEBUG] | Full response received (" + std::to_string(c.reply->size()) + " bytes)");
    } else {
      // Every failed case ends with the closed-early line, whatever made the reply fail.
      EXPECT_EQ(log.back().rfind(kClosedEarly, 0), 0u) << log.back();
    }
  }
}

TEST(SocketClient, LogsEachStepOfAnExchange) {
  ClearLogs();
  ScriptedPeer peer({"{}"});
  ASSERT_EQ(SocketClient().sendMessage(kRequest), "{}");
  const auto log = UnifiedMessages("SocketClient");
  // Exactly six lines: one more or one fewer step breaks this test.
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[0], "[DEBUG] | Start");
  // Compared by prefix, since the text after the parenthesis varies.
  EXPECT_EQ(log[1].rfind("[DEBUG] | Socket created (", 0), 0u);
  EXPECT_EQ(log[2], "[DEBUG] | Socket connected");
  EXPECT_EQ(log[3], "[DEBUG] | Sending message to socket");
  EXPECT_EQ(log[4], "[DEBUG] | Message sent. Reading response.");
  EXPECT_EQ(log[5], "[DEBUG] | Full response received (2 bytes)");
  // The log file gets the same message without the level prefix.
  EXPECT_EQ(LogFileMessages().back(), "Full response received (2 bytes)");
}

TEST(SocketClient, AbandonsAnIncompleteReplyOnlyPastSixteenMebibytes) {
  // "[" followed by kMaxResponseBytes - 1 spaces is exactly kMaxResponseBytes bytes, and it is
  // still not a complete array.
  const std::string limitIncomplete = "[" + std::string(ctk::kMaxResponseBytes - 1, ' ');
  {
    SCOPED_TRACE("exactly the limit, then one byte more, incomplete");
    ClearLogs();
    // The extra space takes the buffer one byte past the limit while the reply is still
    // incomplete, so the client gives up and never reads the closing bracket.
    ScriptedPeer peer({limitIncomplete, " ", "]"}, std::chrono::milliseconds(300));
    EXPECT_FALSE(SocketClient().sendMessage(kRequest));
    EXPECT_EQ(UnifiedMessages("SocketClient").back(), "[ERROR] | Response exceeded maximum size");
  }
  {
    SCOPED_TRACE("exactly the limit, then completed");
    ClearLogs();
    // Here the byte that passes the limit completes the array, so the reply of kMaxResponseBytes +
    // 1 bytes is kept. The size limit only stops a reply that is still incomplete.
    ScriptedPeer peer({limitIncomplete, "]"}, std::chrono::milliseconds(300));
    const auto reply = SocketClient().sendMessage(kRequest);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->size(), ctk::kMaxResponseBytes + 1);
  }
}

TEST(SocketClient, AWriteToAClosedConnectionFailsInsteadOfEndingTheProcess) {
  ClearLogs();
  ScriptedPeer peer(ScriptedPeer::closesAtOnce);
  // Far more than the socket buffers hold, so that writing goes on after the close.
  EXPECT_FALSE(SocketClient().sendMessage(std::string(64 * 1024 * 1024, ' ')));
  // On POSIX, writing to a socket the peer has closed raises SIGPIPE by default, and that ends the
  // process. This check passes only if the client gets an error back from the write and logs it
  // with errno.
  EXPECT_TRUE(hasLineStartingWith(UnifiedMessages("SocketClient"), "[ERROR] | Could not write message to socket. errno="));
}

TEST(SocketClient, PassesMultiByteCharactersUnchanged) {
  // The bytes C3 A9 form one two-byte UTF-8 character; the reply must come back byte for byte.
  ScriptedPeer peer({"{\"e\":\"\xC3\xA9\"}"});
  EXPECT_EQ(SocketClient().sendMessage(kRequest), "{\"e\":\"\xC3\xA9\"}");
}

// Each sign builds a new TokenService with one configuration, so no session or configuration
// carries over between cases.
class SignFlowReplies : public ::testing::Test {
 protected:
  void SetUp() override {
    certificate_ = MakeCertificateDer("2748");  // 0x0ABC: serial text "abc"
    ClearLogs();
  }

  // Signs with a configuration of one certificate item against a peer that
  // answers `reply`; returns the signature and leaves the error in error_.
  std::optional<PlatformBytes> signAgainst(const std::string& reply, const PlatformBytes& digest = PlatformBytes(32, 1)) {
    ScriptedPeer peer({reply});
    TokenService service;
    service.addCertificateConfiguration("t", "key-1", certificate_);
    const auto session = service.openSession("t");
    // Cleared first, so an error left by an earlier case cannot satisfy a later check.
    error_.reset();
    // Every sign here uses the SHA384 algorithm, which is why the request names "SHA384".
    auto signature = service.sign(*session, digest, kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA384, &error_);
    // Parsed after sign returns, so it holds whatever reached the peer during the call.
    request_ = nlohmann::json::parse(peer.Request());
    return signature;
  }

  std::string lastSessionLine() const {
    const auto log = UnifiedMessages("tokenSession");
    // Gives "" when the session logged nothing, so the comparisons fail instead of calling back()
    // on an empty vector.
    return log.empty() ? "" : log.back();
  }

  PlatformBytes certificate_;
  NSErrorRef error_;
  nlohmann::json request_;
};

TEST_F(SignFlowReplies, SendsTheRequestAndReturnsTheSignatureWhateverIdAndKeyIdItNames) {
  // The reply's id and keyId differ from the request's, yet the signature is accepted; neither is
  // compared with the request.
  const auto signature = signAgainst(R"({"id":"not-ours","success":true,"result":{"keyId":"someone-else","signature":"AAEC"}})");
  ASSERT_TRUE(signature) << (error_ ? error_->description() : "");
  // "AAEC" is base64 for the three bytes 0, 1 and 2.
  EXPECT_EQ(*signature, (PlatformBytes{0, 1, 2}));
  EXPECT_FALSE(error_);
  EXPECT_EQ(request_["command"], "signhash");
  // The 32 bytes of value 1 become 44 base64 characters ending in one "=", because 32 divided by 3
  // leaves 2; serialNumber is the certificate's serial text set up in SetUp.
  EXPECT_EQ(request_["params"], (nlohmann::json{{"keyId", "key-1"},
                                                {"hashAlgorithm", "SHA384"},
                                                {"hash", "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE="},
                                                {"serialNumber", "abc"}}));
  // Three members: command, params and the generated id.
  EXPECT_EQ(request_.size(), 3u);
  // The log shows the reply's keyId, not the requested one, and the signature's length in bytes.
  EXPECT_EQ(lastSessionLine(), "[DEBUG] | [tokenSession] Result: keyId = someone-else, signature = 3 bytes");
  EXPECT_TRUE(Contains(UnifiedMessages("tokenSession"), "[DEBUG] | [tokenSession] Cert serial: abc"));
}

TEST_F(SignFlowReplies, AnEmptyDigestIsSentAsAnEmptyHash) {
  ASSERT_TRUE(signAgainst(R"({"success":true,"result":{"keyId":"k","signature":"AQ=="}})", {}));
  // An empty digest is not refused; it is sent as an empty hash string.
  EXPECT_EQ(request_["params"]["hash"], "");
}

TEST_F(SignFlowReplies, EveryFailedReplyGivesItsPlatformError) {
  const std::string cocoa = NSCocoaErrorDomain;
  const std::string tk = TKErrorDomain;
  const std::string suggestion = "Verifique os logs da aplicação";
  struct Case {
    const char* reply;
    std::string domain;
    std::int64_t code;
    std::optional<std::string> description;  // with the recovery suggestion; nothing: no user info
    std::string lastLine;                    // the start of the session's last line
  };
  const std::string decodeFailure = "[ERROR] | [tokenSession] Failed to decode response from pipe (";
  // Replies that fail to decode give TKErrorDomain -2 with no user info. A decoded success without
  // a result, or with an empty signature, gives -3. A refusal with an errorCode maps to a fixed
  // NSCocoaErrorDomain code through an exact, case-sensitive match, and any other code gives
  // -4960. A refusal without an errorCode gives TKErrorDomain -2.
  const Case cases[] = {
      {R"({"result":{"keyId":"k","signature":"AAEC"}})", tk, -2, std::nullopt, decodeFailure},
      {R"({"success":true,"result":{"keyId":"k"}})", tk, -2, std::nullopt, decodeFailure},
      {R"({"success":false,"result":{}})", tk, -2, std::nullopt, decodeFailure},
      {R"([{"success":true}])", tk, -2, std::nullopt, decodeFailure},
      {R"({"success":"true"})", tk, -2, std::nullopt, decodeFailure},
      {R"({"success":true,"result":{"keyId":"k","signature":"AAE"}})", tk, -2, std::nullopt, decodeFailure},
      {R"({"success":true,"id":5})", tk, -2, std::nullopt, decodeFailure},
      {R"({"success":true,"result":null})", tk, -3, std::nullopt, "[ERROR] | [tokenSession] Response result is nil"},
      {R"({"success":true})", tk, -3, std::nullopt, "[ERROR] | [tokenSession] Response result is nil"},
      {R"({"success":true,"result":{"keyId":"k","signature":""}})", tk, -3, std::nullopt,
       "[ERROR] | [tokenSession] Response signature is empty"},
      {R"({"success":false,"errorCode":"UserCancelled","error":"Cancelado"})", cocoa, -128, "Cancelado",
       "[ERROR] | [tokenSession] Response from pipe indicates error. Error: Cancelado"},
      {R"({"success":false,"errorCode":"AuthFailed","error":"x"})", cocoa, -25293, "x",
       "[ERROR] | [tokenSession] Response from pipe indicates error. Error: x"},
      {R"({"success":false,"errorCode":"PermissionDenied"})", cocoa, -67843, "Erro inesperado",
       "[ERROR] | [tokenSession] Response from pipe indicates error and the error message is not available"},
      {R"({"success":false,"errorCode":"Unknown","error":"u"})", cocoa, -4960, "u",
       "[ERROR] | [tokenSession] Response from pipe indicates error. Error: u"},
      {R"({"success":false,"errorCode":"usercancelled","error":"u"})", cocoa, -4960, "u",
       "[ERROR] | [tokenSession] Response from pipe indicates error. Error: u"},
      {R"({"success":false,"errorCode":"","error":"u"})", cocoa, -4960, "u",
       "[ERROR] | [tokenSession] Response from pipe indicates error. Error: u"},
      {R"({"success":false,"error":"no code"})", tk, -2, "no code",
       "[ERROR] | [tokenSession] Response from pipe indicates error. Error: no code"},
      {R"({"success":false,"errorCode":"Unknown","error":""})", cocoa, -4960, "",
       "[ERROR] | [tokenSession] Response from pipe indicates error. Error: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    ClearLogs();
    EXPECT_FALSE(signAgainst(c.reply));
    // ASSERT ends the test at the first case that leaves no error, since the following lines read
    // error_.
    ASSERT_TRUE(error_);
    EXPECT_EQ(error_->domain(), c.domain);
    EXPECT_EQ(error_->code(), c.code);
    // A refusal's error text becomes the description and is kept even when empty; only a missing
    // text becomes "Erro inesperado". Every case carries the same recovery suggestion.
    if (c.description) {
      EXPECT_EQ(error_->userInfo(), (NSErrorUserInfo{{NSLocalizedDescriptionKey, *c.description},
                                                     {NSLocalizedRecoverySuggestionErrorKey, suggestion}}));
    } else {
      EXPECT_TRUE(error_->userInfo().empty());
    }
    const std::string last = lastSessionLine();
    EXPECT_EQ(last.rfind(c.lastLine, 0), 0u) << last;
    if (c.lastLine == decodeFailure) {
      // The reply's length in characters and the decoder's message.
      EXPECT_EQ(last.rfind(decodeFailure + std::to_string(std::string(c.reply).size()) + " chars): ", 0), 0u) << last;
    } else {
      EXPECT_EQ(last, c.lastLine);
    }
  }
}

TEST_F(SignFlowReplies, TheFirstCertificateItemNamesTheKeyWhateverKeyTheRequestNames) {
  ScriptedPeer peer({R"({"success":true,"result":{"keyId":"k","signature":"AQ=="}})"});
  TokenService service;
  // One key item and two certificate items. The request's keyId and serial come from "first", the
  // first certificate item, even though sign is passed "second".
  service.addConfiguration("t", {std::make_shared<TKTokenKeychainKey>(std::string("key-item")),
                                 std::make_shared<TKTokenKeychainCertificate>(MakeCertificateDer("0"), std::string("first")),
                                 std::make_shared<TKTokenKeychainCertificate>(certificate_, std::string("second"))});
  const auto session = service.openSession("t");
  ASSERT_TRUE(service.sign(*session, PlatformBytes(20, 2), kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA1, &error_,
                           std::string("second")));
  const auto request = nlohmann::json::parse(peer.Request());
  EXPECT_EQ(request["params"]["keyId"], "first");
  EXPECT_EQ(request["params"]["serialNumber"], "0");  // still sent when it is "0"
  EXPECT_EQ(request["params"]["hashAlgorithm"], "SHA1");
}

TEST_F(SignFlowReplies, NoReplyIsACommunicationError) {
  ScriptedPeer peer(std::vector<std::string>{});  // closes without answering
  TokenService service;
  service.addCertificateConfiguration("t", "key-1", certificate_);
  const auto session = service.openSession("t");
  EXPECT_FALSE(service.sign(*session, PlatformBytes(32, 1), kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA256, &error_));
  ASSERT_TRUE(error_);
  // With no reply, sign fails before any decoding takes place: TKErrorDomain -2, a send-failure
  // line from the session, and the closed-early line from the socket client.
  EXPECT_EQ(error_->domain(), TKErrorDomain);
  EXPECT_EQ(error_->code(), -2);
  EXPECT_EQ(lastSessionLine(), "[ERROR] | [tokenSession] SocketClient.sendMessage failed");
  EXPECT_TRUE(hasLineStartingWith(UnifiedMessages("SocketClient"), kClosedEarly));
}
