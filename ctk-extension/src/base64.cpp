/*
 * Encodes bytes as padded base64 three at a time, and decodes only text of whole four-character
 * groups, rejecting anything outside the alphabet.
 */
#include "base64.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace ctk {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of a character of the alphabet, or -1.
int sextet(char c) {
  // strchr would match the terminating null, so '\0' is ruled out first.
  const char* found = c == '\0' ? nullptr : std::strchr(kAlphabet, c);
  return found == nullptr ? -1 : static_cast<int>(found - kAlphabet);
}

}  // namespace

std::string Base64Encode(const PlatformBytes& data) {
  std::string text;
  text.reserve((data.size() + 2) / 3 * 4);
  for (std::size_t at = 0; at < data.size(); at += 3) {
    const std::size_t count = std::min<std::size_t>(3, data.size() - at);  // bytes in this group
    std::uint32_t group = 0;
    for (std::size_t i = 0; i < 3; ++i) group = (group << 8) | (i < count ? data[at + i] : 0u);
    // `count` bytes give `count + 1` characters; "=" fills the group to four.
    for (std::size_t i = 0; i < 4; ++i) text += i <= count ? kAlphabet[(group >> (18 - 6 * i)) & 63] : '=';
  }
  return text;
}

std::optional<PlatformBytes> Base64DecodeStrict(const std::string& text) {
  // Empty text passes this check and yields no bytes.
  if (text.size() % 4 != 0) return std::nullopt;
  PlatformBytes data;
  data.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int padding = 0;
    // Only the last group may carry padding; an "=" anywhere else fails the alphabet lookup.
    if (last && text[i + 3] == '=') padding = text[i + 2] == '=' ? 2 : 1;
    std::uint32_t group = 0;
    for (int j = 0; j < 4; ++j) {
      int value = 0;
      if (j < 4 - padding) {
        value = sextet(text[i + j]);
        if (value < 0) return std::nullopt;
      }
      group = (group << 6) | static_cast<std::uint32_t>(value);
    }
    data.push_back(static_cast<std::uint8_t>(group >> 16));
    // Decoding "TWE=" gives padding 1 and group 0x4D6100, so only 4D and 61 are kept.
    if (padding < 2) data.push_back(static_cast<std::uint8_t>(group >> 8));
    if (padding < 1) data.push_back(static_cast<std::uint8_t>(group));
  }
  return data;
}

}  // namespace ctk
