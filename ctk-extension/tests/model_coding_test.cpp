// Every coded record of the extension's model family, both ways: the exact
// text each one encodes to, decoding that text back, and what decoding refuses.
#include <gtest/gtest.h>

#include <string>

#include "certificate_model.h"
#include "command_response.h"
#include "json_decoding.h"
#include "response_model.h"
#include "sign_hash_request.h"
#include "test_result_model.h"

using namespace ctk;

namespace {

// The record decoded from `text` and encoded again, as compact text.
template <class Record>
std::string decodeAndEncode(const std::string& text) {
  return DecodeFromText<Record>(text).encode().dump();
}
using Recoder = std::string (*)(const std::string&);

const BaseCertificateModel kCertificate("key-1", "1a2b", "MIIB", "c0ffee");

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
      {kCertificate.encode().dump(), R"({"keyId":"key-1","serialNumber":"1a2b","content":"MIIB","thumbprintSha256":"c0ffee"})",
       decodeAndEncode<BaseCertificateModel>},
      {TestResultModel(true, "2.1", "none", INT64_MIN).encode().dump(),
       R"({"providerReady":true,"providerVersion":"2.1","failure":"none","tokenCount":-9223372036854775808})",
       decodeAndEncode<TestResultModel>},
      {TestResultModel(false, std::nullopt, std::nullopt, INT64_MAX).encode().dump(),
       R"({"providerReady":false,"tokenCount":9223372036854775807})", decodeAndEncode<TestResultModel>},
      {TestResultModel(false, std::nullopt, "", std::nullopt).encode().dump(), R"({"providerReady":false,"failure":""})",
       decodeAndEncode<TestResultModel>},
      {Response<BaseCertificateModel>(kCertificate, true, "", "Unknown").encode().dump(),
       R"({"success":true,"error":"","errorCode":"Unknown","result":{"keyId":"key-1","serialNumber":"1a2b",)"
       R"("content":"MIIB","thumbprintSha256":"c0ffee"}})",
       decodeAndEncode<Response<BaseCertificateModel>>},
      {Response<TestResultModel>(std::nullopt, false, "no provider", std::nullopt).encode().dump(),
       R"({"success":false,"error":"no provider"})", decodeAndEncode<Response<TestResultModel>>},
      {Response<SignHashResult>(SignHashResult{"k", {}}, true, "e", std::nullopt).encode().dump(),
       R"({"success":true,"error":"e","result":{"keyId":"k","signature":""}})", decodeAndEncode<Response<SignHashResult>>},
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
      {decodeAndEncode<TestResultModel>,
       R"({"tokenCount":null,"failure":null,"providerVersion":null,"providerReady":true,"process":"x"})",
       R"({"providerReady":true})"},
      {decodeAndEncode<TestResultModel>, R"({"providerReady":true,"tokenCount":-0,"TokenCount":"x"})",
       R"({"providerReady":true,"tokenCount":0})"},
      {decodeAndEncode<Response<TestResultModel>>,
       R"({"result":null,"errorCode":null,"error":"x","success":false,"id":7})", R"({"success":false,"error":"x"})"},
      {decodeAndEncode<Response<TestResultModel>>, R"({"success":true,"error":"","result":{"providerReady":true,"x":1}})",
       R"({"success":true,"error":"","result":{"providerReady":true}})"},
      {decodeAndEncode<SignHashRequest>,
       R"({"command":"c","id":"i","process":"p","params":{"serialNumber":"s","hash":"h","hashAlgorithm":"a","keyId":"k","x":null}})",
       R"({"params":{"keyId":"k","hashAlgorithm":"a","hash":"h","serialNumber":"s"},"id":"i","command":"c"})"},
      {decodeAndEncode<BaseCertificateModel>,
       R"({"thumbprintSha256":"t","content":"c","serialNumber":"s","keyId":"k","keyid":1})",
       R"({"keyId":"k","serialNumber":"s","content":"c","thumbprintSha256":"t"})"},
  };
  for (const DecodingCase& c : cases) EXPECT_EQ(c.recode(c.text), c.expected) << c.text;
}

TEST(ModelCoding, DecodingRefusesAndNamesTheMember) {
  const DecodingCase cases[] = {
      {decodeAndEncode<BaseCertificateModel>, R"({"keyId":"k","serialNumber":"s","content":"c"})",
       R"(keyNotFound("thumbprintSha256") at "")"},
      {decodeAndEncode<BaseCertificateModel>, R"({"keyId":"k","serialNumber":"s","content":null,"thumbprintSha256":"t"})",
       R"(valueNotFound(String) at "content")"},
      {decodeAndEncode<BaseCertificateModel>, R"({"keyId":"k","serialNumber":1,"content":"c","thumbprintSha256":"t"})",
       R"(typeMismatch(String) at "serialNumber")"},
      {decodeAndEncode<BaseCertificateModel>, R"([{"keyId":"k","serialNumber":"s","content":"c","thumbprintSha256":"t"}])",
       "found Array"},
      {decodeAndEncode<TestResultModel>, R"({})", R"(keyNotFound("providerReady"))"},
      {decodeAndEncode<TestResultModel>, R"({"providerReady":"true"})", R"(typeMismatch(Bool) at "providerReady")"},
      {decodeAndEncode<TestResultModel>, R"({"providerReady":1})", R"(typeMismatch(Bool) at "providerReady")"},
      {decodeAndEncode<TestResultModel>, R"({"providerReady":true,"providerVersion":2})",
       R"(typeMismatch(String) at "providerVersion")"},
      {decodeAndEncode<TestResultModel>, R"({"providerReady":true,"failure":false})", R"(typeMismatch(String) at "failure")"},
      {decodeAndEncode<TestResultModel>, R"({"providerReady":true,"tokenCount":"3"})", R"(typeMismatch(Int64) at "tokenCount")"},
      {decodeAndEncode<TestResultModel>, R"({"providerReady":true,"tokenCount":1.5})", R"(at "tokenCount")"},
      {decodeAndEncode<TestResultModel>, R"({"providerReady":true,"tokenCount":3.0})", R"(at "tokenCount")"},
      {decodeAndEncode<TestResultModel>, R"({"providerReady":true,"tokenCount":9223372036854775808})", R"(at "tokenCount")"},
      {decodeAndEncode<TestResultModel>, R"({"providerReady":true,"tokenCount":-9223372036854775809})", R"(at "tokenCount")"},
      {decodeAndEncode<Response<TestResultModel>>, R"({"success":true})", R"(keyNotFound("error"))"},
      {decodeAndEncode<Response<TestResultModel>>, R"({"success":true,"error":null})", R"(valueNotFound(String) at "error")"},
      {decodeAndEncode<Response<TestResultModel>>, R"({"error":""})", R"(keyNotFound("success"))"},
      {decodeAndEncode<Response<TestResultModel>>, R"({"success":true,"error":"","errorCode":9})",
       R"(typeMismatch(String) at "errorCode")"},
      {decodeAndEncode<Response<TestResultModel>>, R"({"success":true,"error":"","result":[]})",
       R"(typeMismatch(Dictionary) at "result")"},
      {decodeAndEncode<Response<TestResultModel>>, R"({"success":false,"error":"","result":{}})",
       R"(keyNotFound("providerReady") at "result.")"},
      {decodeAndEncode<Response<TestResultModel>>, R"({"success":true,"error":"","result":{"providerReady":true,"tokenCount":[]}})",
       R"(typeMismatch(Int64) at "result.tokenCount")"},
      {decodeAndEncode<Response<SignHashResult>>, R"({"success":true,"error":"","result":{"keyId":"k","signature":"AAE"}})",
       R"(dataCorrupted at "result.signature")"},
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
