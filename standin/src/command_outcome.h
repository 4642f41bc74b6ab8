// What a command produced, before it is wrapped in the reply envelope.
#pragma once

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace standin {

struct CommandOutcome {
  bool success = false;
  nlohmann::json result;  // on success
  std::string errorCode;  // on failure
  std::string message;    // on failure

  static CommandOutcome Done(nlohmann::json result) {
    return CommandOutcome{true, std::move(result), "", ""};
  }
  static CommandOutcome Failed(std::string errorCode, std::string message) {
    return CommandOutcome{false, nullptr, std::move(errorCode), std::move(message)};
  }
};

// Error codes of the stand-in's failure replies (besides those a test asks
// for through "failSign").
inline const char kInvalidRequest[] = "InvalidRequest";
inline const char kUnknownCommand[] = "UnknownCommand";
inline const char kKeyNotFound[] = "KeyNotFound";
inline const char kUnsupportedAlgorithm[] = "UnsupportedAlgorithm";
inline const char kInvalidHashLength[] = "InvalidHashLength";
inline const char kUnsupportedKeyType[] = "UnsupportedKeyType";
inline const char kUnknownError[] = "Unknown";

}  // namespace standin
