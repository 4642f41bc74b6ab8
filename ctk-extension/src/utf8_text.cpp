/*
 * Turns received bytes into UTF-8 text and checks it, with one scanner doing the work. scan looks
 * up the rule for the byte at a position, then walks the bytes that follow; it reports how many
 * bytes it took and whether they form a whole sequence. DecodeUtf8Replacing copies each whole
 * sequence and puts kReplacement in place of each ill-formed one. IsValidUtf8 stops at the first
 * ill-formed sequence, and Utf8SequenceLength runs a single step. Utf8CharacterCount is separate:
 * it counts bytes without checking them.
 */
#include "utf8_text.h"

#include <cstdint>

namespace ctk {

namespace {

// Appended once for each ill-formed sequence, however many bytes that sequence covers, so the
// output can be longer than the input.
constexpr char kReplacement[] = "\xEF\xBF\xBD";

// Only the second byte has its own bounds; every later byte of a sequence must lie in 0x80 to
// 0xBF.
struct LeadRule {
  std::size_t length;  // of the whole sequence; 0 for a byte that cannot lead
  std::uint8_t low;    // bounds of the second byte
  std::uint8_t high;
};

// The narrow second-byte ranges reject forms that are not allowed: after 0xE0 only 0xA0 and up (no
// overlong forms), after 0xED only up to 0x9F (no surrogates), after 0xF0 only 0x90 and up, and
// after 0xF4 only up to 0x8F (nothing past U+10FFFF). 0xE0 and 0xED are tested before the 0xE1 to
// 0xEF range, which includes 0xED. 0xC0, 0xC1, 0xF5 to 0xFF and the continuation bytes get length
// 0.
LeadRule ruleFor(std::uint8_t lead) {
  if (lead < 0x80) return {1, 0, 0};
  if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};
  if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
  return {0, 0, 0};
}

// How many bytes at `at` belong to a well-formed sequence (`complete`), or to
// the longest start of one, which counts as one ill-formed sequence.
std::size_t scan(const std::string& bytes, std::size_t at, bool& complete) {
  // The caller must ensure at < bytes.size(); no function here checks it.
  const LeadRule rule = ruleFor(static_cast<std::uint8_t>(bytes[at]));
  complete = rule.length == 1;
  // A byte that cannot lead still takes exactly one byte and counts as incomplete, so each stray
  // byte becomes its own replacement.
  if (rule.length <= 1) return 1;
  std::size_t length = 1;
  // The loop also stops at the end of the input, so a truncated sequence such as a trailing 0xE2
  // 0x82 returns 2 with complete false.
  while (length < rule.length && at + length < bytes.size()) {
    const auto next = static_cast<std::uint8_t>(bytes[at + length]);
    const std::uint8_t low = length == 1 ? rule.low : 0x80;
    const std::uint8_t high = length == 1 ? rule.high : 0xBF;
    // The byte that breaks the sequence is not consumed, so it starts the next scan: 0xE2 0x82
    // 0x41 gives one replacement and then 0x41.
    if (next < low || next > high) break;
    ++length;
  }
  complete = length == rule.length;
  return length;
}

}  // namespace

std::string DecodeUtf8Replacing(const std::string& bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    bool complete = false;
    const std::size_t length = scan(bytes, at, complete);
    if (complete) {
      text.append(bytes, at, length);
    } else {
      text += kReplacement;
    }
    // scan always returns at least 1, so the loop always moves forward and ends.
    at += length;
  }
  return text;
}

// Empty input counts as valid.
bool IsValidUtf8(const std::string& bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    bool complete = false;
    at += scan(bytes, at, complete);
    if (!complete) return false;
  }
  return true;
}

std::size_t Utf8SequenceLength(const std::string& bytes, std::size_t at) {
  bool complete = false;
  const std::size_t length = scan(bytes, at, complete);
  // Because scan never returns 0, a result of 0 can only mean ill-formed bytes at `at`, which must
  // be inside the string.
  return complete ? length : 0;
}

}  // namespace ctk

namespace ctk {

std::size_t Utf8CharacterCount(const std::string& text) {
  std::size_t count = 0;
  for (const char c : text) {
    // Counts every byte that is not of the form 10xxxxxx. A two-byte sequence counts as 1. On
    // ill-formed input a lone lead byte still counts as 1 and a stray continuation byte counts as
    // 0.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

}  // namespace ctk
