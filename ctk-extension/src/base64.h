// Standard base64 (RFC 4648 alphabet with "+" and "/", padded).
#pragma once

#include <optional>
#include <string>

#include "platform_bytes.h"

namespace ctk {

std::string Base64Encode(const PlatformBytes& data);
// Strict: the length a multiple of 4, padding where due, nothing outside the
// alphabet (no white space); otherwise nothing.
std::optional<PlatformBytes> Base64DecodeStrict(const std::string& text);

}  // namespace ctk
