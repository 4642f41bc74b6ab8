// A reply of the desktop's model family whose result is any coded record (one
// with `encode()` and `static decode(const JsonObjectReader&)`). No operation
// of the extension creates, encodes or decodes one.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "json_decoding.h"

namespace ctk {

template <class Result>
struct Response {
  Response(std::optional<Result> result, bool success, std::string error, std::optional<std::string> errorCode)
      : success(success), error(std::move(error)), errorCode(std::move(errorCode)), result(std::move(result)) {}

  bool success;
  std::string error;
  std::optional<std::string> errorCode;
  std::optional<Result> result;

  // Members in field order, the optional ones only when they hold a value.
  nlohmann::ordered_json encode() const {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["success"] = success;
    object["error"] = error;
    if (errorCode) object["errorCode"] = *errorCode;
    if (result) object["result"] = result->encode();
    return object;
  }

  static const JsonFields& fields() {
    static const JsonFields list{{"success"}, {"error"}, {"errorCode"}, {"result", &Result::fields()}};
    return list;
  }

  static Response decode(const JsonObjectReader& reader) {
    // One member after the other, so that the first failure is the first field's.
    const bool success = reader.requiredBool("success");
    std::string error = reader.requiredText("error");
    std::optional<std::string> errorCode = reader.optionalText("errorCode");
    std::optional<Result> result;
    if (const auto object = reader.optionalObject("result")) result = Result::decode(*object);
    return Response(std::move(result), success, std::move(error), std::move(errorCode));
  }
};

}  // namespace ctk
