#include "json_decoding.h"

#include <limits>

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

[[noreturn]] void dataCorrupted(const std::string& path, const char* key, const std::string& problem) {
  throw DecodingError("dataCorrupted at \"" + path + key + "\": " + problem);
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

// The value of a number written as an integer that fits in 64 bits with a
// sign. A number written with a fraction or an exponent is refused, even when
// its value is whole: the parser keeps only a double of it, which may have been
// rounded.
std::optional<std::int64_t> integerValue(const json& number) {
  if (number.is_number_unsigned()) {
    const auto value = number.get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(value);
  }
  if (number.is_number_integer()) return number.get<std::int64_t>();
  return std::nullopt;  // beyond the range the parser gives a double too
}

}  // namespace

JsonObjectReader::JsonObjectReader(const json& object, std::string path) : object_(&object), path_(std::move(path)) {}

std::string JsonObjectReader::requiredText(const char* key) const {
  return required(*object_, path_, key, &json::is_string, "String").get<std::string>();
}

bool JsonObjectReader::requiredBool(const char* key) const {
  return required(*object_, path_, key, &json::is_boolean, "Bool").get<bool>();
}

PlatformBytes JsonObjectReader::requiredBytes(const char* key) const {
  const auto& text = required(*object_, path_, key, &json::is_string, "String").get_ref<const std::string&>();
  auto bytes = Base64DecodeStrict(text);
  if (!bytes) dataCorrupted(path_, key, "Encountered Data is not valid Base64.");
  return std::move(*bytes);
}

JsonObjectReader JsonObjectReader::requiredObject(const char* key) const {
  return JsonObjectReader(required(*object_, path_, key, &json::is_object, "Dictionary"), path_ + key + ".");
}

std::optional<std::string> JsonObjectReader::optionalText(const char* key) const {
  const json* value = optional(*object_, path_, key, &json::is_string, "String");
  if (value == nullptr) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::int64_t> JsonObjectReader::optionalInteger(const char* key) const {
  const json* value = optional(*object_, path_, key, &json::is_number, "Int64");
  if (value == nullptr) return std::nullopt;
  const auto integer = integerValue(*value);
  if (!integer) dataCorrupted(path_, key, "Parsed JSON number <" + value->dump() + "> is not an Int64.");
  return integer;
}

std::optional<JsonObjectReader> JsonObjectReader::optionalObject(const char* key) const {
  const json* value = optional(*object_, path_, key, &json::is_object, "Dictionary");
  if (value == nullptr) return std::nullopt;
  return JsonObjectReader(*value, path_ + key + ".");
}

json ParseJsonObject(const std::string& text) {
  if (text.find('\0') != std::string::npos) {  // the parser would stop there
    throw DecodingError("dataCorrupted: The given data was not valid JSON. NUL byte in the text.");
  }
  json value;
  try {
    value = json::parse(text.begin(), text.end());
  } catch (const json::exception& failure) {
    throw DecodingError(std::string("dataCorrupted: The given data was not valid JSON. ") + failure.what());
  }
  if (!value.is_object()) {
    throw DecodingError(std::string("typeMismatch(Dictionary): Expected to decode Dictionary but found ") +
                        typeName(value) + " instead.");
  }
  return value;
}

}  // namespace ctk
