// Whether the bytes received so far form one complete JSON text whose top
// level is an object or an array.
#pragma once

#include <cstddef>
#include <string>

namespace ctk {

// Follows a reply as it arrives, in one pass over each byte: it tracks the
// nesting of the top-level object or array (outside strings) and, only once
// that closes, has the JSON parser check the whole text. A reply that closed
// invalid, that carries anything but white space after its value, or that
// holds a NUL byte can never complete.
class JsonReplyScanner {
 public:
  // `received` is everything so far; only the bytes after the previous call are scanned.
  bool IsComplete(const std::string& received);

 private:
  enum class Phase { BeforeValue, InValue, InString, InStringEscape, AfterValue, Dead };

  Phase phase_ = Phase::BeforeValue;
  std::size_t scanned_ = 0;
  std::size_t depth_ = 0;
  bool valid_ = false;  // the closed value parsed
};

bool IsCompleteJsonReply(const std::string& received);

}  // namespace ctk
