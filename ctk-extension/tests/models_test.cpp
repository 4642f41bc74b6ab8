// The "signhash" request text, the reply decoding rules and strict base64.
#include <gtest/gtest.h>

#include <regex>

#include "base64.h"
#include "command_response.h"
#include "electron_error_code.h"
#include "json_reply_completeness.h"
#include "sign_hash_request.h"
#include "utf8_text.h"

using namespace ctk;

// The regex fixes the member order and requires every solidus in keyId and hash to be sent escaped
// as "\/". The id may be any 16 lowercase hex digits; parsing the text ties that id to request.id,
// and a second request must carry a different one.
TEST(SignHashRequest, ExactTextWithEscapedSolidiAndAFreshId) {
  const SignHashRequest request("key/1", "SHA256", "q+/=", "0");
  const std::string text = encodeToText(request);
  const std::regex expected(
      R"(\{"params":\{"keyId":"key\\/1","hashAlgorithm":"SHA256","hash":"q\+\\/=","serialNumber":"0"\},)"
      R"("id":"[0-9a-f]{16}","command":"signhash"\})");
  EXPECT_TRUE(std::regex_match(text, expected)) << text;
  EXPECT_EQ(nlohmann::json::parse(text)["id"], request.id);
  EXPECT_NE(SignHashRequest("k", "SHA1", "", "0").id, request.id);
}

TEST(CommandResponse, DecodesWhatTheRulesAccept) {
  // This reply has an id that matches no request, plus the extra members "process" and "command".
  // It still decodes, so the decoder neither checks the id nor refuses unknown members.
  const CommandResponse signed_ = DecodeCommandResponse(
      R"({"id":"other","success":true,"result":{"keyId":"k","signature":"AAEC"},"process":"x","command":"y"})");
  EXPECT_TRUE(signed_.success);
  EXPECT_EQ(signed_.id, "other");
  ASSERT_TRUE(signed_.result);
  EXPECT_EQ(signed_.result->keyId, "k");
  // "AAEC" holds the three bytes 0, 1 and 2. Their 24 bits split into the 6-bit values 0, 0, 4 and
  // 2, which are the letters A, A, E and C.
  EXPECT_EQ(signed_.result->signature, (PlatformBytes{0, 1, 2}));

  // A JSON null for result or id decodes as absent, the same as a missing member.
  const CommandResponse nullResult = DecodeCommandResponse(R"({"success":true,"result":null,"id":null})");
  EXPECT_FALSE(nullResult.result);
  EXPECT_FALSE(nullResult.id);

  const CommandResponse refused =
      DecodeCommandResponse(R"({"success":false,"error":"no","errorCode":"AuthFailed"})");
  EXPECT_FALSE(refused.success);
  EXPECT_EQ(refused.error, "no");
  // errorCode is kept as raw text, and only ElectronErrorCodeFromRawValue maps it to the
  // enumeration.
  EXPECT_EQ(ElectronErrorCodeFromRawValue(*refused.errorCode), ElectronErrorCode::AuthFailed);
}

// Each entry must throw DecodingError rather than decode in part. success must be a real boolean,
// and a result must be an object with a text keyId and a strict base64 signature. id, error and
// errorCode may be null or absent but no JSON type other than text.
TEST(CommandResponse, RefusesWhatTheRulesRefuse) {
  const char* cases[] = {
      R"({})",                                                      // no "success"
      R"({"success":"true"})",                                      // text, not boolean
      R"({"success":1})",                                           // number, not boolean
      R"({"success":null})",
      R"({"success":false,"result":{}})",                           // a malformed result hides the refusal
      R"({"success":true,"result":{"keyId":"k"}})",                 // no signature
      R"({"success":true,"result":{"signature":"AAEC"}})",          // no keyId
      R"({"success":true,"result":{"keyId":"k","signature":"AA\nEC"}})",  // line break
      R"({"success":true,"result":{"keyId":"k","signature":"AAE"}})",     // no padding
      R"({"success":true,"result":{"keyId":"k","signature":"AA=C"}})",    // padding inside
      R"({"success":true,"result":{"keyId":"k","signature":1}})",
      R"({"success":true,"result":"AAEC"})",                        // result not an object
      R"({"success":true,"id":7})",                                 // id a number
      R"({"success":false,"error":false})",
      R"({"success":false,"errorCode":3})",
      R"([{"success":true}])",                                      // an array at the top level
      R"("text")",
      R"({"success":true)",                                         // not JSON
      "",
  };
  for (const char* reply : cases) {
    EXPECT_THROW(DecodeCommandResponse(reply), DecodingError) << reply;
  }
  // The 18 bytes are the 16-byte object, a NUL and an "x". The explicit length keeps the NUL in
  // the string, so the bytes after the object must make decoding fail.
  EXPECT_THROW(DecodeCommandResponse(std::string("{\"success\":true}\0x", 18)), DecodingError);
}

TEST(CommandResponse, DecodingErrorNamesTheMember) {
  try {
    DecodeCommandResponse(R"({"success":true,"result":{"keyId":"k"}})");
    FAIL() << "decoded";
  } catch (const DecodingError& error) {
    // The message must name the missing member, so a failure shows which rule was broken.
    EXPECT_NE(std::string(error.what()).find("signature"), std::string::npos) << error.what();
  }
}

TEST(ElectronErrorCode, WholeTextCaseSensitive) {
  EXPECT_EQ(ElectronErrorCodeFromRawValue("UserCancelled"), ElectronErrorCode::UserCancelled);
  EXPECT_EQ(ElectronErrorCodeFromRawValue("PermissionDenied"), ElectronErrorCode::PermissionDenied);
  EXPECT_EQ(ElectronErrorCodeFromRawValue("Unknown"), ElectronErrorCode::Unknown);
  // Matching covers the whole text and is case-sensitive. Lower case, an empty text, a trailing
  // space or an extra suffix all give an empty result rather than a nearby code.
  for (const char* other : {"usercancelled", "", "UserCancelled ", "AuthFailedX"}) {
    EXPECT_FALSE(ElectronErrorCodeFromRawValue(other)) << other;
  }
}

TEST(Base64, EncodesPaddedAndDecodesOnlyStrictText) {
  EXPECT_EQ(Base64Encode({}), "");
  // 0xfb is 11111011, which padded to 12 bits splits into 62 and 48, the letters '+' and 'w'. Then
  // "==" fills out the group of four.
  EXPECT_EQ(Base64Encode({0xfb}), "+w==");
  EXPECT_EQ(Base64Encode({0xfb, 0xff}), "+/8=");
  EXPECT_EQ(Base64Encode({0, 1, 2}), "AAEC");
  // The round trips include the empty input and lengths 1, 2 and 4, which covers each padding
  // case.
  for (const PlatformBytes& data : {PlatformBytes{}, PlatformBytes{1}, PlatformBytes{1, 2}, PlatformBytes{0xff, 0, 0xfe, 7}}) {
    EXPECT_EQ(Base64DecodeStrict(Base64Encode(data)), data);
  }
  // These are refused: a length that is not a multiple of four, padding before the end,
  // whitespace, more than two '=' and the URL-safe letters '-' and '_'.
  for (const char* bad : {"A", "AAE", "AA==AAEC", "AA E", "AAE\n", "A===", "====", "AA-_"}) {
    EXPECT_FALSE(Base64DecodeStrict(bad)) << bad;
  }
}

TEST(IsCompleteJsonReply, OnlyACompleteObjectOrArray) {
  for (const char* complete : {"{}", " [1,2] ", "{\"a\":[{}]}\n"}) EXPECT_TRUE(IsCompleteJsonReply(complete)) << complete;
  // A bare scalar, a cut-off text, two values in a row or trailing text each make a reply
  // incomplete.
  for (const char* incomplete : {"", "{", "[1,", "{\"a\":\"b", "1", "\"x\"", "true", "null", "{}{}", "{} x"}) {
    EXPECT_FALSE(IsCompleteJsonReply(incomplete)) << incomplete;
  }
  // A NUL after "{}" counts as trailing text.
  EXPECT_FALSE(IsCompleteJsonReply(std::string("{}\0", 3)));
}

TEST(JsonReplyScanner, GivesTheSameAnswerWhateverPiecesTheReplyArrivesIn) {
  const std::string replies[] = {R"({"a":"}\"]","b":[{}]} )", R"([1,{"x":"\\"}])", R"({"a":]})", R"({} {})"};
  for (const std::string& reply : replies) {
    JsonReplyScanner scanner;
    std::string received;
    bool complete = false;
    for (const char c : reply) {
      received += c;
      // The scanner receives the growing prefix one character at a time, so its state carries
      // across calls. Braces and quotes inside strings, an escaped backslash before a closing
      // quote, a bad close and two objects in a row must not change its last answer.
      complete = scanner.IsComplete(received);
    }
    EXPECT_EQ(complete, IsCompleteJsonReply(reply)) << reply;
    EXPECT_EQ(complete, nlohmann::json::accept(reply)) << reply;
  }
}

TEST(DecodeUtf8Replacing, ReplacesEachIllFormedSequenceOnce) {
  EXPECT_EQ(DecodeUtf8Replacing("a\xC3\xA9" "b"), "a\xC3\xA9" "b");
  EXPECT_EQ(DecodeUtf8Replacing("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(DecodeUtf8Replacing("\xE2\x82"), "\xEF\xBF\xBD");          // a cut-off sequence
  // The surrogate form ED A0 80 gives three replacements because each of its bytes counts as its
  // own ill-formed sequence.
  EXPECT_EQ(DecodeUtf8Replacing("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // a surrogate
  EXPECT_TRUE(IsValidUtf8("\xF0\x9F\x98\x80"));
  // C0 80 is an overlong two-byte form of NUL, so it is refused.
  EXPECT_FALSE(IsValidUtf8("\xC0\x80"));
  // The count is of code points, not bytes: 'a', a two-byte letter and a four-byte character give
  // 3 from 7 bytes.
  EXPECT_EQ(Utf8CharacterCount("a\xC3\xA9\xF0\x9F\x98\x80"), 3u);
}
