// Tavrin Desktop's reply to "signhash", decoded by the strict rules of the
// extension: the top level an object, "success" a required boolean, optional
// texts for "id", "error" and "errorCode", and an optional "result" with a
// required "keyId" and a strictly base64 "signature".
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "json_decoding.h"
#include "platform_bytes.h"

namespace ctk {

struct SignHashResult {
  std::string keyId;
  PlatformBytes signature;

  // Members in field order, the signature as padded base64.
  nlohmann::ordered_json encode() const;
  static const JsonFields& fields();
  static SignHashResult decode(const JsonObjectReader& reader);
};

struct CommandResponse {
  std::optional<std::string> id;
  bool success = false;
  std::optional<std::string> error;
  std::optional<std::string> errorCode;
  std::optional<SignHashResult> result;

  // Members in field order, the optional ones only when they hold a value.
  nlohmann::ordered_json encode() const;
  static const JsonFields& fields();
  static CommandResponse decode(const JsonObjectReader& reader);
};

// Throws DecodingError for anything the rules refuse.
CommandResponse DecodeCommandResponse(const std::string& replyText);

}  // namespace ctk
