// Reading the extension's coded records from JSON. A record is an object whose
// members are its fields: a required member must be present, not null and of
// its type; an optional member that is absent or null gives nothing, one of
// another type fails; members that are not fields are ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform_bytes.h"

namespace ctk {

// The decoder's failure: names the member and the problem.
class DecodingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct JsonField;

// The members a record reads, listed by its `static const JsonFields& fields()`.
using JsonFields = std::vector<JsonField>;

struct JsonField {
  const char* name;
  // The fields of the record the member holds, when it holds one.
  const JsonFields* record = nullptr;
};

// The members of one JSON object. Every read throws DecodingError, naming the
// member by its path from the top level. A text read is taken out of the
// object, not copied (it may be long): each member is read once.
class JsonObjectReader {
 public:
  // `path` is "" at the top level, "result." inside the member "result".
  JsonObjectReader(nlohmann::json& object, std::string path);

  std::string requiredText(const char* key) const;
  bool requiredBool(const char* key) const;
  // Strict padded base64 text.
  PlatformBytes requiredBytes(const char* key) const;
  JsonObjectReader requiredObject(const char* key) const;

  std::optional<std::string> optionalText(const char* key) const;
  // A number written as an integer, without fraction or exponent, that fits
  // in 64 bits with a sign.
  std::optional<std::int64_t> optionalInteger(const char* key) const;
  std::optional<JsonObjectReader> optionalObject(const char* key) const;

 private:
  nlohmann::json* object_;
  std::string path_;
};

// The JSON text, whose top level must be an object, reduced to the members
// that `fields` name: the whole text is checked as JSON, but a member that no
// field names is skipped as it passes, and a value that no record is read from
// (an array, or an object where a field holds no record) is kept empty, for
// its kind only. What is kept grows with the values of the named members, not
// with the nesting or the number of the others, and the parser holds no long
// string while reading. Throws DecodingError.
nlohmann::json ParseJsonObject(const std::string& text, const JsonFields& fields);

// A record decoded from JSON text by its `static Record decode(const JsonObjectReader&)`,
// reading only the members its `fields()` name.
template <class Record>
Record DecodeFromText(const std::string& text) {
  nlohmann::json object = ParseJsonObject(text, Record::fields());
  return Record::decode(JsonObjectReader(object, ""));
}

}  // namespace ctk
