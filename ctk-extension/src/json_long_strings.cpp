#include "json_long_strings.h"

#include <cstdint>
#include <cstring>

#include <nlohmann/json.hpp>

#include "utf8_text.h"

namespace ctk {

namespace {

constexpr std::size_t kNone = std::string::npos;

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the escape "\uXXXX" whose "u" is at `at`, or -1.
int codeUnitAt(const std::string& text, std::size_t at) {
  if (text.size() - at < 5) return -1;
  int unit = 0;
  for (std::size_t i = 1; i <= 4; ++i) {
    const int digit = hexDigitValue(text[at + i]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

bool isHighSurrogate(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The length of the escape at `at` (a backslash), or 0 when it breaks the
// rules: one of \" \\ \/ \b \f \n \r \t, or \uXXXX that is no surrogate, or a
// high surrogate escape followed by a low one.
std::size_t escapeLength(const std::string& text, std::size_t at) {
  if (at + 1 >= text.size()) return 0;
  const char kind = text[at + 1];
  if (kind != 'u') return kind != '\0' && std::strchr("\"\\/bfnrt", kind) != nullptr ? 2 : 0;
  const int unit = codeUnitAt(text, at + 1);
  if (unit < 0 || isLowSurrogate(unit)) return 0;
  if (!isHighSurrogate(unit)) return 6;
  if (text.size() - at < 8 || text[at + 6] != '\\' || text[at + 7] != 'u') return 0;
  return isLowSurrogate(codeUnitAt(text, at + 7)) ? 12 : 0;
}

// The quote that closes the string whose content starts at `from`, or kNone
// when the content breaks the rules for strings (a control character, an
// escape not allowed, ill-formed UTF-8) or the text ends first.
std::size_t closingQuoteOf(const std::string& text, std::size_t from) {
  for (std::size_t at = from; at < text.size();) {
    const auto c = static_cast<unsigned char>(text[at]);
    std::size_t length = 1;
    if (c == '"') return at;
    if (c < 0x20) return kNone;
    if (c == '\\') length = escapeLength(text, at);
    if (c >= 0x80) length = Utf8SequenceLength(text, at);
    if (length == 0) return kNone;
    at += length;
  }
  return kNone;
}

void appendUtf8(std::string& text, std::uint32_t point) {
  if (point < 0x80) {
    text += static_cast<char>(point);
  } else if (point < 0x800) {
    text += static_cast<char>(0xC0 | (point >> 6));
    text += static_cast<char>(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    text += static_cast<char>(0xE0 | (point >> 12));
    text += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (point & 0x3F));
  } else {
    text += static_cast<char>(0xF0 | (point >> 18));
    text += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
    text += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (point & 0x3F));
  }
}

char unescaped(char kind) {
  switch (kind) {
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return kind;  // " \ /
  }
}

// The value of the valid string content from `from` to `to`.
std::string valueOf(const std::string& text, std::size_t from, std::size_t to) {
  std::string value;
  value.reserve(to - from);  // escapes only shorten it
  for (std::size_t at = from; at < to;) {
    const auto* found = static_cast<const char*>(std::memchr(text.data() + at, '\\', to - at));
    const std::size_t backslash = found == nullptr ? to : static_cast<std::size_t>(found - text.data());
    value.append(text, at, backslash - at);
    at = backslash;
    if (at == to) break;
    const std::size_t length = escapeLength(text, at);
    if (text[at + 1] != 'u') {
      value += unescaped(text[at + 1]);
    } else if (length == 6) {
      appendUtf8(value, static_cast<std::uint32_t>(codeUnitAt(text, at + 1)));
    } else {
      const auto high = static_cast<std::uint32_t>(codeUnitAt(text, at + 1));
      const auto low = static_cast<std::uint32_t>(codeUnitAt(text, at + 7));
      appendUtf8(value, 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00));
    }
    at += length;
  }
  return value;
}

}  // namespace

std::size_t LongJsonStrings::after(std::size_t at) {
  if (at == closingQuote_) {
    closingQuote_ = kNone;
    return at + 1;
  }
  if (closingQuote_ != kNone || text_[at] != '"') return at + 1;
  // An opening quote: the parser reads a string next.
  hiddenFrom_ = kNone;
  const std::size_t from = at + 1;
  const std::size_t close = closingQuoteOf(text_, from);
  if (close == kNone) return text_.size();
  closingQuote_ = close;
  if (close - from < kLongJsonStringBytes) return from;
  hiddenFrom_ = from;
  hiddenTo_ = close;
  return close;
}

std::optional<std::string> LongJsonStrings::HiddenValue() const {
  if (hiddenFrom_ == kNone) return std::nullopt;
  return valueOf(text_, hiddenFrom_, hiddenTo_);
}

bool IsJsonText(const std::string& text) {
  LongJsonStrings strings(text);
  return nlohmann::json::accept(strings.begin(), strings.end());
}

}  // namespace ctk
