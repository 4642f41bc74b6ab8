// Tavrin Desktop's reply to "signhash", decoded by the strict rules of the
// extension: the top level an object, "success" a required boolean, optional
// texts for "id", "error" and "errorCode", and an optional "result" with a
// required "keyId" and a strictly base64 "signature".
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "platform_bytes.h"

namespace ctk {

struct SignHashResult {
  std::string keyId;
  PlatformBytes signature;
};

struct CommandResponse {
  std::optional<std::string> id;
  bool success = false;
  std::optional<std::string> error;
  std::optional<std::string> errorCode;
  std::optional<SignHashResult> result;
};

// The decoder's failure: names the member and the problem.
class DecodingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws DecodingError for anything the rules refuse.
CommandResponse DecodeCommandResponse(const std::string& replyText);

}  // namespace ctk
