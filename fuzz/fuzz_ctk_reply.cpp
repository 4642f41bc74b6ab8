// The token extension's handling of reply bytes: the completeness scan, fed in
// pieces, must agree with the JSON parser; decoding a reply never crashes,
// accepts only objects and, though it skips the members no field names, ends
// as reading the whole document does (the same record or the same failure);
// a decoded signature re-encodes to a text of the same length that decodes to
// it again; the text handed on is well-formed UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "base64.h"
#include "command_response.h"
#include "json_reply_completeness.h"
#include "utf8_text.h"

namespace {

bool completeByDefinition(const std::string& text) {
  if (text.find('\0') != std::string::npos) return false;
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos || (text[first] != '{' && text[first] != '[')) return false;
  return nlohmann::json::accept(text);
}

const std::string kNotJson = "dataCorrupted: The given data was not valid JSON. ";

// The outcome of reading the whole document and then the record from it.
std::string outcomeOfTheWholeDocument(const std::string& text) {
  if (text.find('\0') != std::string::npos) return kNotJson + "NUL byte in the text.";
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& failure) {
    return kNotJson + failure.what();
  }
  if (!document.is_object()) {
    const char* kind = document.is_array()     ? "Array"
                       : document.is_string()  ? "String"
                       : document.is_number()  ? "Number"
                       : document.is_boolean() ? "Bool"
                                               : "null";
    return std::string("typeMismatch(Dictionary): Expected to decode Dictionary but found ") + kind + " instead.";
  }
  try {
    return ctk::CommandResponse::decode(ctk::JsonObjectReader(document, "")).encode().dump();
  } catch (const ctk::DecodingError& failure) {
    return failure.what();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const bool expected = completeByDefinition(text);

  if (ctk::IsCompleteJsonReply(text) != expected) std::abort();
  // The same bytes arriving in pieces of a length taken from the input.
  const std::size_t piece = size == 0 ? 1 : 1 + data[0] % 7;
  ctk::JsonReplyScanner scanner;
  std::string received;
  bool complete = false;
  for (std::size_t at = 0; at < size; at += piece) {
    received.append(text, at, piece);
    complete = scanner.IsComplete(received);
    const bool completeSoFar = completeByDefinition(received);
    if (complete != completeSoFar) std::abort();
  }
  if (size > 0 && complete != expected) std::abort();

  const std::string whole = outcomeOfTheWholeDocument(text);
  try {
    const ctk::CommandResponse response = ctk::DecodeCommandResponse(text);
    if (!nlohmann::json::accept(text) || !nlohmann::json::parse(text).is_object()) std::abort();
    if (response.encode().dump() != whole) std::abort();
    if (response.result) {
      const auto reply = nlohmann::json::parse(text);
      // Same length as the text it came from, and stable through encoding
      // (unused low bits of the last character may differ).
      const std::string reencoded = ctk::Base64Encode(response.result->signature);
      if (reencoded.size() != reply["result"]["signature"].get<std::string>().size()) std::abort();
      if (ctk::Base64DecodeStrict(reencoded) != response.result->signature) std::abort();
    }
  } catch (const ctk::DecodingError& failure) {
    if (failure.what() != whole) std::abort();
  }

  if (!ctk::IsValidUtf8(ctk::DecodeUtf8Replacing(text))) std::abort();
  return 0;
}
