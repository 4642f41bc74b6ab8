#include "command_response.h"

#include <nlohmann/json.hpp>

#include "base64.h"

namespace ctk {

namespace {

using nlohmann::json;

const char* typeName(const json& value) {
  if (value.is_null()) return "null";
  if (value.is_boolean()) return "Bool";
  if (value.is_number()) return "Number";
  if (value.is_string()) return "String";
  if (value.is_array()) return "Array";
  return "Dictionary";
}

[[noreturn]] void keyNotFound(const std::string& path, const char* key) {
  throw DecodingError("keyNotFound(\"" + std::string(key) + "\") at \"" + path +
                      "\": No value associated with key \"" + key + "\".");
}

[[noreturn]] void typeMismatch(const std::string& path, const char* key, const char* expected, const json& found) {
  throw DecodingError("typeMismatch(" + std::string(expected) + ") at \"" + path + key + "\": Expected to decode " +
                      expected + " but found " + typeName(found) + " instead.");
}

[[noreturn]] void valueNotFound(const std::string& path, const char* key, const char* expected) {
  throw DecodingError("valueNotFound(" + std::string(expected) + ") at \"" + path + key + "\": Expected " + expected +
                      " value but found null instead.");
}

// A required member: present, not null, of its type.
const json& required(const json& object, const std::string& path, const char* key, bool (json::*is)() const noexcept,
                     const char* expected) {
  const auto found = object.find(key);
  if (found == object.end()) keyNotFound(path, key);
  if (found->is_null()) valueNotFound(path, key, expected);
  if (!((*found).*is)()) typeMismatch(path, key, expected, *found);
  return *found;
}

// An optional member: absent or null gives nothing; another type fails.
const json* optional(const json& object, const std::string& path, const char* key, bool (json::*is)() const noexcept,
                     const char* expected) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return nullptr;
  if (!((*found).*is)()) typeMismatch(path, key, expected, *found);
  return &*found;
}

std::optional<std::string> optionalText(const json& object, const char* key) {
  const json* value = optional(object, "", key, &json::is_string, "String");
  if (value == nullptr) return std::nullopt;
  return value->get<std::string>();
}

SignHashResult decodeResult(const json& object) {
  SignHashResult result;
  result.keyId = required(object, "result.", "keyId", &json::is_string, "String").get<std::string>();
  const auto& signature = required(object, "result.", "signature", &json::is_string, "String").get_ref<const std::string&>();
  auto bytes = Base64DecodeStrict(signature);
  if (!bytes) {
    throw DecodingError("dataCorrupted at \"result.signature\": Encountered Data is not valid Base64.");
  }
  result.signature = std::move(*bytes);
  return result;
}

}  // namespace

CommandResponse DecodeCommandResponse(const std::string& replyText) {
  if (replyText.find('\0') != std::string::npos) {  // the parser would stop there
    throw DecodingError("dataCorrupted: The given data was not valid JSON. NUL byte in the text.");
  }
  json reply;
  try {
    reply = json::parse(replyText.begin(), replyText.end());
  } catch (const json::exception& failure) {
    throw DecodingError(std::string("dataCorrupted: The given data was not valid JSON. ") + failure.what());
  }
  if (!reply.is_object()) {
    throw DecodingError(std::string("typeMismatch(Dictionary): Expected to decode Dictionary but found ") +
                        typeName(reply) + " instead.");
  }
  CommandResponse response;
  response.id = optionalText(reply, "id");
  response.success = required(reply, "", "success", &json::is_boolean, "Bool").get<bool>();
  response.error = optionalText(reply, "error");
  response.errorCode = optionalText(reply, "errorCode");
  if (const json* result = optional(reply, "", "result", &json::is_object, "Dictionary")) {
    response.result = decodeResult(*result);
  }
  return response;
}

}  // namespace ctk
