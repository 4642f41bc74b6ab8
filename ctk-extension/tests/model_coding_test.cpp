// Every coded record of the extension's model family, both ways: the exact
// text each one encodes to, decoding that text back, and what decoding refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "certificate_model.h"
#include "command_response.h"
#include "json_decoding.h"
#include "json_long_strings.h"
#include "response_model.h"
#include "sign_hash_request.h"
#include "test_result_model.h"

using namespace ctk;

namespace {

// The record decoded from `text` and encoded again, as compact text.
template <class Record>
std::string decodeAndEncode(const std::string& text) {
  // Decoding throws DecodingError on any refusal. When it succeeds, the record is encoded back as
  // compact JSON, so equal text means decoding neither dropped nor added anything.
  return DecodeFromText<Record>(text).encode().dump();
}
using Recoder = std::string (*)(const std::string&);

// Used by both the certificate case and the Response<BaseCertificateModel> case.
const BaseCertificateModel kCertificate("key-1", "1a2b", "MIIB", "c0ffee");

struct EncodingCase {
  std::string encoded;  // what the record's encode() gave
  std::string expected;
  Recoder recode;
};

TEST(ModelCoding, EachRecordEncodesToExactlyItsFieldsAndDecodesBack) {
  // encode() writes members in each record's field order and leaves out optionals that have no
  // value. An optional holding "" is still written, as with failure "". {0xfb, 0xff} becomes
  // "+/8=", which shows the standard base64 alphabet with padding. INT64_MIN and INT64_MAX survive
  // exactly. Response always writes error, even when it is empty.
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
    // The second check goes the other way: decoding the expected text and encoding it again must
    // give the same text back.
    EXPECT_EQ(c.recode(c.expected), c.expected);
  }
}

struct DecodingCase {
  Recoder recode;
  std::string text;
  // For a success this is the whole re-encoded text; for a refusal, a fragment that the failure
  // message must contain.
  std::string expected;  // the record encoded again, or the failure's mention of the member
};

TEST(ModelCoding, DecodingLeavesNullOptionalsWithoutValueAndIgnoresOtherMembers) {
  // A null optional decodes as absent, and any member that names no field is ignored. Names match
  // with case, so "TokenCount" and "keyid" are skipped. -0 decodes to 0.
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
  // The failure kinds: keyNotFound for a missing required member, valueNotFound for null in one,
  // typeMismatch for the wrong JSON type, and dataCorrupted for a value of the right type that
  // cannot be read, such as "AAE" without padding or base64 containing a newline. Paths use dots;
  // a member missing inside a nested record shows as its parent followed by a dot, as in
  // "result.". tokenCount refuses 1.5, 3.0 and numbers outside the Int64 range. Response requires
  // error, but CommandResponse does not.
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
      // Every text here must be refused; a decode that succeeds is reported together with what it
      // produced.
      const std::string decoded = c.recode(c.text);
      ADD_FAILURE() << c.text << " decoded to " << decoded;
    } catch (const DecodingError& failure) {
      // The failure only has to contain the expected fragment, not equal it.
      EXPECT_NE(std::string(failure.what()).find(c.expected), std::string::npos) << c.text << ": " << failure.what();
    }
  }
}

}  // namespace

// Whatever the decoder reads and skips, the outcome of each reply shape is the
// one of reading the whole document: the record, or the exact failure.
TEST(ModelCoding, EachReplyShapeDecodesToItsRecordOrItsExactFailure) {
  // The prefix of every parse failure; the rest is the JSON library's own exception text, position
  // included.
  const std::string notJson = "dataCorrupted: The given data was not valid JSON. [json.exception.";
  // Each expected string is the whole outcome, either the re-encoded record or the full failure
  // message with its kind, path and explanation. CommandResponse decodes id first, so the case
  // with four wrong members names id. Escaped member names match once unescaped. A NUL byte after
  // the object gets its own message rather than the library's. A number outside the Int64 range is
  // shown as the library read it: -9223372036854775809 as a double and 9223372036854775808 in
  // full.
  const DecodingCase cases[] = {
      // A member given twice counts with its last value, whatever the first was.
      {decodeAndEncode<CommandResponse>,
       R"({"success":false,"result":{"keyId":"a","signature":"AAEC"},"success":true,"result":{"keyId":"b","signature":"AQ=="}})",
       R"({"success":true,"result":{"keyId":"b","signature":"AQ=="}})"},
      {decodeAndEncode<CommandResponse>, R"({"success":true,"result":{"keyId":"a","signature":"AAEC"},"result":null})",
       R"({"success":true})"},
      {decodeAndEncode<CommandResponse>, R"({"success":"no","success":true,"id":[1],"id":"i"})",
       R"({"id":"i","success":true})"},
      {decodeAndEncode<CommandResponse>, R"({"success":true,"success":1})",
       R"(typeMismatch(Bool) at "success": Expected to decode Bool but found Number instead.)"},
      {decodeAndEncode<CommandResponse>,
       R"({"success":true,"result":{"keyId":"a","signature":"AAEC"},"result":{"signature":"AAEC"}})",
       R"(keyNotFound("keyId") at "result.": No value associated with key "keyId".)"},
      // Each kind of value where a record expects another.
      {decodeAndEncode<CommandResponse>, R"({"success":[true]})",
       R"(typeMismatch(Bool) at "success": Expected to decode Bool but found Array instead.)"},
      {decodeAndEncode<CommandResponse>, R"({"success":true,"id":{"a":[]}})",
       R"(typeMismatch(String) at "id": Expected to decode String but found Dictionary instead.)"},
      {decodeAndEncode<CommandResponse>, R"({"success":true,"result":{"keyId":{},"signature":"AAEC"}})",
       R"(typeMismatch(String) at "result.keyId": Expected to decode String but found Dictionary instead.)"},
      {decodeAndEncode<CommandResponse>, R"({"success":true,"result":{"keyId":"k","signature":[[]]}})",
       R"(typeMismatch(String) at "result.signature": Expected to decode String but found Array instead.)"},
      {decodeAndEncode<CommandResponse>, R"({"success":true,"result":"k"})",
       R"(typeMismatch(Dictionary) at "result": Expected to decode Dictionary but found String instead.)"},
      {decodeAndEncode<CommandResponse>, R"({"success":null})",
       R"(valueNotFound(Bool) at "success": Expected Bool value but found null instead.)"},
      // The first failing field in field order, not in the order of the text.
      {decodeAndEncode<CommandResponse>, R"({"result":{"signature":1},"error":2,"success":"no","id":3})",
       R"(typeMismatch(String) at "id": Expected to decode String but found Number instead.)"},
      // Members that name no field, at any depth, are not read, even when they
      // hold what would be fields elsewhere.
      {decodeAndEncode<CommandResponse>,
       R"({"x":{"success":false},"success":true,"y":[{"result":1}],"z":null,"w":{"result":{"keyId":"k","signature":"AAEC"}}})",
       R"({"success":true})"},
      {decodeAndEncode<CommandResponse>,
       R"({"success":true,"result":{"keyId":"k","x":{"keyId":1},"signature":"AAEC","success":false}})",
       R"({"success":true,"result":{"keyId":"k","signature":"AAEC"}})"},
      {decodeAndEncode<CommandResponse>, R"({"succ\u0065ss":true,"\u0069d":"\u00e9"})", "{\"id\":\"\xC3\xA9\",\"success\":true}"},
      // The top level must be an object; the whole text must be JSON first.
      {decodeAndEncode<CommandResponse>, R"([{"success":true}])",
       "typeMismatch(Dictionary): Expected to decode Dictionary but found Array instead."},
      {decodeAndEncode<CommandResponse>, R"("text")",
       "typeMismatch(Dictionary): Expected to decode Dictionary but found String instead."},
      {decodeAndEncode<CommandResponse>, "-1", "typeMismatch(Dictionary): Expected to decode Dictionary but found Number instead."},
      {decodeAndEncode<CommandResponse>, "null", "typeMismatch(Dictionary): Expected to decode Dictionary but found null instead."},
      {decodeAndEncode<CommandResponse>, R"([{"success":true},])",
       notJson + "parse_error.101] parse error at line 1, column 19: syntax error while parsing value - unexpected ']'; "
                 "expected '[', '{', or a literal"},
      {decodeAndEncode<CommandResponse>, R"([[1]] x)",
       notJson + "parse_error.101] parse error at line 1, column 7: syntax error while parsing value - invalid literal; "
                 "last read: '1]] x'; expected end of input"},
      {decodeAndEncode<CommandResponse>, R"({"success":true,"x":[1,})",
       notJson + "parse_error.101] parse error at line 1, column 24: syntax error while parsing value - unexpected '}'; "
                 "expected '[', '{', or a literal"},
      {decodeAndEncode<CommandResponse>, R"({"success":true,"x":1e999})",
       notJson + "out_of_range.406] number overflow parsing '1e999'"},
      {decodeAndEncode<CommandResponse>, "",
       notJson + "parse_error.101] parse error at line 1, column 1: syntax error while parsing value - unexpected end "
                 "of input; expected '[', '{', or a literal"},
      {decodeAndEncode<CommandResponse>, std::string("{\"success\":true}\0", 17),
       "dataCorrupted: The given data was not valid JSON. NUL byte in the text."},
      // Numbers are read as written.
      {decodeAndEncode<TestResultModel>, R"({"providerReady":true,"tokenCount":3.0})",
       R"(dataCorrupted at "tokenCount": Parsed JSON number <3.0> is not an Int64.)"},
      {decodeAndEncode<TestResultModel>, R"({"providerReady":true,"tokenCount":-9223372036854775809})",
       R"(dataCorrupted at "tokenCount": Parsed JSON number <-9.223372036854776e+18> is not an Int64.)"},
      {decodeAndEncode<TestResultModel>, R"({"providerReady":true,"tokenCount":9223372036854775808})",
       R"(dataCorrupted at "tokenCount": Parsed JSON number <9223372036854775808> is not an Int64.)"},
      {decodeAndEncode<TestResultModel>, R"({"providerReady":true,"tokenCount":-12})", R"({"providerReady":true,"tokenCount":-12})"},
      {decodeAndEncode<Response<TestResultModel>>, R"({"success":true,"error":"","result":{"providerReady":true,"tokenCount":[]}})",
       R"(typeMismatch(Int64) at "result.tokenCount": Expected to decode Int64 but found Array instead.)"},
      {decodeAndEncode<SignHashRequest>, R"({"params":{"keyId":"k","hashAlgorithm":"a","hash":"h","serialNumber":{}},"id":"i"})",
       R"(typeMismatch(String) at "params.serialNumber": Expected to decode String but found Dictionary instead.)"},
  };
  for (const DecodingCase& c : cases) {
    std::string outcome;
    try {
      // Either the re-encoded record or the failure message ends up in outcome, and both are
      // compared exactly.
      outcome = c.recode(c.text);
    } catch (const DecodingError& failure) {
      outcome = failure.what();
    }
    EXPECT_EQ(outcome, c.expected) << c.text;
  }
}

namespace {

// The outcome of reading the whole document with the JSON parser and then the
// reply from it: the record as compact text, or the exact failure.
std::string wholeDocumentOutcome(const std::string& text) {
  // This is the reference for how a reply should decode. The library parses the whole text first,
  // and its failures get the same prefix the decoder uses; the record is then read from the parsed
  // document.
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& failure) {
    return std::string("dataCorrupted: The given data was not valid JSON. ") + failure.what();
  }
  // The empty path is the root, which top-level failures name as "".
  return CommandResponse::decode(JsonObjectReader(document, "")).encode().dump();
}

}  // namespace

// Long strings are checked and read without the parser holding them, with the
// outcome of the parser's own reading: the same value, the same verdict on
// the text, the same failure with its position.
TEST(ModelCoding, LongStringsReadAsTheParserReadsThem) {
  // Every test string starts with these 80 characters, so each one is long.
  const std::string filler(80, 'x');
  const std::string errorReply = R"({"success":false,"error":")";
  const std::string valid[] = {
      filler,
      filler + R"(\" \\ \/ \b \f \n \r \t)",
      filler + R"(\u0041\u00e9\u20AC\ud83d\ude00\u0000)",
      filler + "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \x7F",
      R"(\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\")",
  };
  const std::string invalid[] = {
      filler + "\x01",
      filler + R"(\x)",
      filler + R"(\u00g0)",
      filler + R"(\udc00)",
      filler + R"(\ud83dx)",
      filler + R"(\ud83d\u0041)",
      filler + "\xC0\x80",
      filler + "\xED\xA0\x80",
      filler + "\xF4\x90\x80\x80",
      filler + "\xE2\x82",
  };
  std::vector<std::string> replies;
  // Each valid text is used four ways: as an error string, as a member name that is then ignored,
  // followed by a stray 1 that spoils the text after the string has been read, and twice inside a
  // top-level array.
  for (const std::string& text : valid) {
    replies.push_back(errorReply + text + R"("})");
    replies.push_back(R"({"success":true,")" + text + R"(":1})");        // a long member name
    replies.push_back(errorReply + text + R"(" 1})");                    // a failure after a long string
    replies.push_back(R"(["a",")" + text + R"(",")" + text + R"("])");  // not an object
  }
  // Each invalid text is used inside a closed error string and also left open at the very end of
  // the text.
  for (const std::string& text : invalid) {
    replies.push_back(errorReply + text + R"("})");
    replies.push_back(errorReply + text);  // the text ends inside the string
  }
  for (const std::string& reply : replies) {
    SCOPED_TRACE(reply);
    // IsJsonText must give the same verdict as the library's accept on every reply.
    EXPECT_EQ(IsJsonText(reply), nlohmann::json::accept(reply));
    std::string outcome;
    try {
      outcome = DecodeCommandResponse(reply).encode().dump();
    } catch (const DecodingError& failure) {
      outcome = failure.what();
    }
    // Text that is not JSON, and every object, must give exactly the whole-document outcome,
    // including the position of a parse error. A valid array must be refused as not an object.
    if (!nlohmann::json::accept(reply) || nlohmann::json::parse(reply).is_object()) {
      EXPECT_EQ(outcome, wholeDocumentOutcome(reply));
    } else {
      EXPECT_EQ(outcome, "typeMismatch(Dictionary): Expected to decode Dictionary but found Array instead.");
    }
  }
}
