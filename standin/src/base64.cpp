/*
 * Converts bytes to and from standard Base64 using the + and / alphabet. Encoding turns each three
 * bytes into four symbols and pads a one- or two-byte tail with = signs. Decoding ignores
 * whitespace and any =, shifts six bits per symbol into an accumulator, and emits a byte whenever
 * eight bits are pending.
 */
#include "base64.h"

namespace standin {
namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int valueOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// = is skipped wherever it appears, so padding is optional when decoding.
bool isSkipped(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '=';
}

}  // namespace

std::string EncodeBase64(const std::vector<std::uint8_t>& data) {
  std::string text;
  text.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    // Example: "Man" is 0x4D616E, which splits into 19, 22, 5 and 46, giving TWFu.
    const std::uint32_t group = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    text += kAlphabet[(group >> 18) & 63];
    text += kAlphabet[(group >> 12) & 63];
    text += kAlphabet[(group >> 6) & 63];
    text += kAlphabet[group & 63];
  }
  const std::size_t rest = data.size() - i;
  // A single tail byte yields two symbols plus "==": "M" encodes as "TQ==".
  if (rest == 1) {
    const std::uint32_t group = data[i] << 16;
    text += kAlphabet[(group >> 18) & 63];
    text += kAlphabet[(group >> 12) & 63];
    text += "==";
  } else if (rest == 2) {
    const std::uint32_t group = (data[i] << 16) | (data[i + 1] << 8);
    text += kAlphabet[(group >> 18) & 63];
    text += kAlphabet[(group >> 12) & 63];
    text += kAlphabet[(group >> 6) & 63];
    text += '=';
  }
  return text;
}

bool DecodeBase64(const std::string& text, std::vector<std::uint8_t>& out) {
  out.clear();
  std::uint32_t accumulator = 0;
  int pendingBits = 0;
  std::size_t symbols = 0;
  for (const char c : text) {
    if (isSkipped(c)) continue;
    const int value = valueOf(c);
    if (value < 0) return false;
    ++symbols;
    // Older bits shift out of the 32-bit accumulator harmlessly, because only the low eight bits
    // are taken after each shift.
    accumulator = (accumulator << 6) | static_cast<std::uint32_t>(value);
    pendingBits += 6;
    if (pendingBits >= 8) {
      pendingBits -= 8;
      out.push_back(static_cast<std::uint8_t>((accumulator >> pendingBits) & 0xFF));
    }
  }
  // A symbol count of 1 modulo 4 leaves only six bits, too few for a byte, so the input is
  // rejected; out keeps whatever bytes were decoded before that.
  return symbols % 4 != 1;
}

}  // namespace standin
