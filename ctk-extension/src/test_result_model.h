// The outcome of a provider self-test as the desktop's model family describes
// it. No operation of the extension creates, encodes or decodes one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "json_decoding.h"

namespace ctk {

struct TestResultModel {
  TestResultModel(bool providerReady, std::optional<std::string> providerVersion, std::optional<std::string> failure,
                  std::optional<std::int64_t> tokenCount);

  bool providerReady;
  std::optional<std::string> providerVersion;
  std::optional<std::string> failure;
  std::optional<std::int64_t> tokenCount;

  // Members in field order, the optional ones only when they hold a value.
  nlohmann::ordered_json encode() const;
  static const JsonFields& fields();
  static TestResultModel decode(const JsonObjectReader& reader);
};

}  // namespace ctk
