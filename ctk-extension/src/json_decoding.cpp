#include "json_decoding.h"

#include <limits>
#include <utility>
#include <vector>

#include "base64.h"
#include "json_long_strings.h"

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
json& required(json& object, const std::string& path, const char* key, bool (json::*is)() const noexcept,
                     const char* expected) {
  const auto found = object.find(key);
  if (found == object.end()) keyNotFound(path, key);
  if (found->is_null()) valueNotFound(path, key, expected);
  if (!((*found).*is)()) typeMismatch(path, key, expected, *found);
  return *found;
}

// An optional member: absent or null gives nothing; another type fails.
json* optional(json& object, const std::string& path, const char* key, bool (json::*is)() const noexcept,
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

// Builds, from the parser's events, the document reduced to the members the
// fields name. An object that a field holds as a record keeps the members its
// own fields name; any other object or array is kept empty, and all that it
// holds is skipped. Where a member occurs more than once, the last one counts.
// With `strings`, the parser reads the text through them, and a string it was
// shown empty is made from the text when it is kept or names a member.
class NamedMembers {
 public:
  NamedMembers(const JsonFields& fields, const LongJsonStrings* strings) : strings_(strings), slotRecord_(&fields) {}

  json& Document() { return document_; }
  const std::string& Error() const { return error_; }

  // The parser's event interface.
  bool null() { return scalar(nullptr); }
  bool boolean(bool value) { return scalar(value); }
  bool number_integer(json::number_integer_t value) { return scalar(value); }
  bool number_unsigned(json::number_unsigned_t value) { return scalar(value); }
  bool number_float(json::number_float_t value, const json::string_t&) { return scalar(value); }
  bool string(json::string_t& value) {
    if (skipped_ > 0 || slot_ == nullptr) return true;
    return scalar(valueOf(value));
  }
  bool binary(json::binary_t&) { return scalar(json(json::value_t::binary)); }  // no JSON text gives one
  bool start_object(std::size_t) {
    if (skipped_ > 0 || slot_ == nullptr || slotRecord_ == nullptr) return startSkipped(json::value_t::object);
    *slot_ = json::object();
    open_.push_back({slot_, slotRecord_});
    slot_ = nullptr;
    return true;
  }
  bool start_array(std::size_t) { return startSkipped(json::value_t::array); }
  bool end_object() {
    if (skipped_ > 0) return endSkipped();
    open_.pop_back();
    return true;
  }
  bool end_array() { return endSkipped(); }
  bool key(json::string_t& read) {
    if (skipped_ > 0) return true;
    const std::string name = valueOf(read);
    const Record& record = open_.back();
    slot_ = nullptr;
    slotRecord_ = nullptr;
    for (const JsonField& field : *record.fields) {
      if (name == field.name) {
        slot_ = &(*record.object)[name];
        slotRecord_ = field.record;
        break;
      }
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const json::exception& failure) {
    error_ = failure.what();
    return false;
  }

 private:
  // An object being filled, and the fields of its record.
  struct Record {
    json* object;
    const JsonFields* fields;
  };

  // The value of the string the parser just read.
  json::string_t valueOf(json::string_t& read) const {
    if (strings_ != nullptr) {
      if (auto hidden = strings_->HiddenValue()) return std::move(*hidden);
    }
    return std::move(read);
  }

  template <class Value>
  bool scalar(Value&& value) {
    if (skipped_ == 0 && slot_ != nullptr) {
      *slot_ = json(std::forward<Value>(value));
      slot_ = nullptr;
    }
    return true;
  }

  // An object or array whose content nobody reads: a field keeps its kind.
  bool startSkipped(json::value_t kind) {
    if (skipped_ == 0 && slot_ != nullptr) {
      *slot_ = json(kind);
      slot_ = nullptr;
    }
    ++skipped_;
    return true;
  }

  bool endSkipped() {
    --skipped_;
    return true;
  }

  const LongJsonStrings* strings_;
  json document_;
  std::vector<Record> open_;       // as deep as the records go, however deep the text goes
  json* slot_ = &document_;        // where the next value is kept; nothing: it is skipped
  const JsonFields* slotRecord_;   // the fields of the record an object there holds
  std::size_t skipped_ = 0;        // levels inside a value nobody reads
  std::string error_;
};

}  // namespace

JsonObjectReader::JsonObjectReader(json& object, std::string path) : object_(&object), path_(std::move(path)) {}

std::string JsonObjectReader::requiredText(const char* key) const {
  return std::move(required(*object_, path_, key, &json::is_string, "String").get_ref<std::string&>());
}

bool JsonObjectReader::requiredBool(const char* key) const {
  return required(*object_, path_, key, &json::is_boolean, "Bool").get<bool>();
}

PlatformBytes JsonObjectReader::requiredBytes(const char* key) const {
  const std::string text = requiredText(key);
  auto bytes = Base64DecodeStrict(text);
  if (!bytes) dataCorrupted(path_, key, "Encountered Data is not valid Base64.");
  return std::move(*bytes);
}

JsonObjectReader JsonObjectReader::requiredObject(const char* key) const {
  return JsonObjectReader(required(*object_, path_, key, &json::is_object, "Dictionary"), path_ + key + ".");
}

std::optional<std::string> JsonObjectReader::optionalText(const char* key) const {
  json* value = optional(*object_, path_, key, &json::is_string, "String");
  if (value == nullptr) return std::nullopt;
  return std::move(value->get_ref<std::string&>());
}

std::optional<std::int64_t> JsonObjectReader::optionalInteger(const char* key) const {
  const json* value = optional(*object_, path_, key, &json::is_number, "Int64");
  if (value == nullptr) return std::nullopt;
  const auto integer = integerValue(*value);
  if (!integer) dataCorrupted(path_, key, "Parsed JSON number <" + value->dump() + "> is not an Int64.");
  return integer;
}

std::optional<JsonObjectReader> JsonObjectReader::optionalObject(const char* key) const {
  json* value = optional(*object_, path_, key, &json::is_object, "Dictionary");
  if (value == nullptr) return std::nullopt;
  return JsonObjectReader(*value, path_ + key + ".");
}

json ParseJsonObject(const std::string& text, const JsonFields& fields) {
  if (text.find('\0') != std::string::npos) {  // the parser would stop there
    throw DecodingError("dataCorrupted: The given data was not valid JSON. NUL byte in the text.");
  }
  LongJsonStrings strings(text);
  NamedMembers members(fields, &strings);
  if (!json::sax_parse(strings.begin(), strings.end(), &members, json::input_format_t::json, true, false)) {
    // The parser's message counts positions in what it was shown; the message
    // comes from reading the text as it is.
    NamedMembers plain(fields, nullptr);
    json::sax_parse(text.begin(), text.end(), &plain, json::input_format_t::json, true, false);
    throw DecodingError("dataCorrupted: The given data was not valid JSON. " + plain.Error());
  }
  json& value = members.Document();
  if (!value.is_object()) {
    throw DecodingError(std::string("typeMismatch(Dictionary): Expected to decode Dictionary but found ") +
                        typeName(value) + " instead.");
  }
  return std::move(value);
}

}  // namespace ctk
