/*
 * Encodes and decodes the reply to a command: the success flag is required, while the id, the
 * error texts and the sign-hash result are optional and written only when present, and the
 * signature travels as base64 text.
 */
#include "command_response.h"

#include "base64.h"

namespace ctk {

nlohmann::ordered_json SignHashResult::encode() const {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["keyId"] = keyId;
  // Signature bytes 4D 61, for example, go out as "TWE=".
  object["signature"] = Base64Encode(signature);
  return object;
}

const JsonFields& SignHashResult::fields() {
  static const JsonFields list{{"keyId"}, {"signature"}};
  return list;
}

SignHashResult SignHashResult::decode(const JsonObjectReader& reader) {
  SignHashResult result;
  result.keyId = reader.requiredText("keyId");
  result.signature = reader.requiredBytes("signature");
  return result;
}

nlohmann::ordered_json CommandResponse::encode() const {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  if (id) object["id"] = *id;
  object["success"] = success;
  if (error) object["error"] = *error;
  if (errorCode) object["errorCode"] = *errorCode;
  if (result) object["result"] = result->encode();
  return object;
}

const JsonFields& CommandResponse::fields() {
  // The result entry is paired with SignHashResult's own field list, which describes the nested
  // object.
  static const JsonFields list{{"id"}, {"success"}, {"error"}, {"errorCode"}, {"result", &SignHashResult::fields()}};
  return list;
}

CommandResponse CommandResponse::decode(const JsonObjectReader& reader) {
  CommandResponse response;
  response.id = reader.optionalText("id");
  response.success = reader.requiredBool("success");
  response.error = reader.optionalText("error");
  response.errorCode = reader.optionalText("errorCode");
  // An absent result leaves the field empty; a present one is decoded by SignHashResult.
  if (const auto result = reader.optionalObject("result")) response.result = SignHashResult::decode(*result);
  return response;
}

CommandResponse DecodeCommandResponse(const std::string& replyText) {
  return DecodeFromText<CommandResponse>(replyText);
}

}  // namespace ctk
