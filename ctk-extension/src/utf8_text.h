// Turning received bytes into text.
#pragma once

#include <cstddef>
#include <string>

namespace ctk {

// The bytes as UTF-8 text, each ill-formed sequence replaced by U+FFFD.
std::string DecodeUtf8Replacing(const std::string& bytes);
// Whether the bytes are well-formed UTF-8.
bool IsValidUtf8(const std::string& bytes);
// The length of the well-formed sequence that starts at `at`, or 0 when the
// bytes there do not form one.
std::size_t Utf8SequenceLength(const std::string& bytes, std::size_t at);

}  // namespace ctk

namespace ctk {

// The number of characters (code points) of well-formed UTF-8 text.
std::size_t Utf8CharacterCount(const std::string& text);

}  // namespace ctk
