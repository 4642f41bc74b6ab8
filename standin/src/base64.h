// Standard base64 (RFC 4648 alphabet, "=" padding) for the byte members of
// the command protocol.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace standin {

std::string EncodeBase64(const std::vector<std::uint8_t>& data);

// Accepts blanks, tabs, line breaks and "=" anywhere, as Tavrin Desktop's
// clients do; fails on any other character outside the alphabet and on a
// dangling single character.
bool DecodeBase64(const std::string& text, std::vector<std::uint8_t>& out);

}  // namespace standin
