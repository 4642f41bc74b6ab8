// Every coded record of the extension's model family, both ways: the exact
// text each one encodes to, decoding that text back, and what decoding refuses.
#include <gtest/gtest.h>

#include <string>

#include "command_response.h"
#include "json_decoding.h"
#include "sign_hash_request.h"

using namespace ctk;

namespace {

// The record decoded from `text` and encoded again, as compact text.
template <class Record>
std::string decodeAndEncode(const std::string& text) {
  return DecodeFromText<Record>(text).encode().dump();
}
using Recoder = std::string (*)(const std::string&);

struct EncodingCase {
  std::string encoded;  // what the record's encode() gave
  std::string expected;
  Recoder recode;
};

TEST(ModelCoding, EachRecordEncodesToExactlyItsFieldsAndDecodesBack) {
  const EncodingCase cases[] = {
      {SignHashParams("key/1", "SHA256", "q+/=", "").encode().dump(),
       R"({"keyId":"key/1","hashAlgorithm":"SHA256","hash":"q+/=","serialNumber":""})", decodeAndEncode<SignHashParams>},
      {SignHashRequest(SignHashParams("k", "SHA1", "AAEC", "0"), "00112233aabbccdd", "signhash").encode().dump(),
       R"({"params":{"keyId":"k","hashAlgorithm":"SHA1","hash":"AAEC","serialNumber":"0"},)"
       R"("id":"00112233aabbccdd","command":"signhash"})",
       decodeAndEncode<SignHashRequest>},
      {SignHashResult{"k", {0xfb, 0xff}}.encode().dump(), R"({"keyId":"k","signature":"+/8="})",
       decodeAndEncode<SignHashResult>},
      {CommandResponse{"r1", false, "refused", "AuthFailed", SignHashResult{"k", {0, 1, 2}}}.encode().dump(),
       R"({"id":"r1","success":false,"error":"refused","errorCode":"AuthFailed",)"
       R"("result":{"keyId":"k","signature":"AAEC"}})",
       decodeAndEncode<CommandResponse>},
      {CommandResponse{std::nullopt, true, std::nullopt, std::nullopt, std::nullopt}.encode().dump(),
       R"({"success":true})", decodeAndEncode<CommandResponse>},
  };
  for (const EncodingCase& c : cases) {
    EXPECT_EQ(c.encoded, c.expected);
    EXPECT_EQ(c.recode(c.expected), c.expected);
  }
}

struct DecodingCase {
  Recoder recode;
  std::string text;
  std::string expected;  // the record encoded again, or the failure's mention of the member
};

TEST(ModelCoding, DecodingLeavesNullOptionalsWithoutValueAndIgnoresOtherMembers) {
  const DecodingCase cases[] = {
      {decodeAndEncode<SignHashRequest>,
       R"({"command":"c","id":"i","process":"p","params":{"serialNumber":"s","hash":"h","hashAlgorithm":"a","keyId":"k","x":null}})",
       R"({"params":{"keyId":"k","hashAlgorithm":"a","hash":"h","serialNumber":"s"},"id":"i","command":"c"})"},
  };
  for (const DecodingCase& c : cases) EXPECT_EQ(c.recode(c.text), c.expected) << c.text;
}

TEST(ModelCoding, DecodingRefusesAndNamesTheMember) {
  const DecodingCase cases[] = {
      {decodeAndEncode<SignHashResult>, R"({"keyId":"k","signature":"AA\nEC"})", R"(dataCorrupted at "signature")"},
      {decodeAndEncode<CommandResponse>, R"({"success":true,"result":{"keyId":"k","signature":null}})",
       R"(valueNotFound(String) at "result.signature")"},
      {decodeAndEncode<SignHashRequest>, R"({"id":"i","command":"signhash"})", R"(keyNotFound("params"))"},
      {decodeAndEncode<SignHashRequest>, R"({"params":"k","id":"i","command":"signhash"})",
       R"(typeMismatch(Dictionary) at "params")"},
      {decodeAndEncode<SignHashRequest>,
       R"({"params":{"keyId":"k","hashAlgorithm":"SHA1","hash":"AAEC"},"id":"i","command":"signhash"})",
       R"(keyNotFound("serialNumber") at "params.")"},
      {decodeAndEncode<SignHashRequest>,
       R"({"params":{"keyId":"k","hashAlgorithm":"SHA1","hash":1,"serialNumber":"0"},"id":"i","command":"signhash"})",
       R"(typeMismatch(String) at "params.hash")"},
      {decodeAndEncode<SignHashRequest>,
       R"({"params":{"keyId":"k","hashAlgorithm":"SHA1","hash":"AAEC","serialNumber":"0"},"command":"signhash"})",
       R"(keyNotFound("id"))"},
      {decodeAndEncode<SignHashRequest>,
       R"({"params":{"keyId":"k","hashAlgorithm":"SHA1","hash":"AAEC","serialNumber":"0"},"id":"i","command":null})",
       R"(valueNotFound(String) at "command")"},
      {decodeAndEncode<SignHashParams>, R"({"keyId":"k","hashAlgorithm":"SHA1","hash":"AAEC","serialNumber":0})",
       R"(typeMismatch(String) at "serialNumber")"},
  };
  for (const DecodingCase& c : cases) {
    try {
      const std::string decoded = c.recode(c.text);
      ADD_FAILURE() << c.text << " decoded to " << decoded;
    } catch (const DecodingError& failure) {
      EXPECT_NE(std::string(failure.what()).find(c.expected), std::string::npos) << c.text << ": " << failure.what();
    }
  }
}

}  // namespace
