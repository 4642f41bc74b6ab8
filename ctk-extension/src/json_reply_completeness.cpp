#include "json_reply_completeness.h"

#include "json_long_strings.h"

namespace ctk {

namespace {

bool isWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

bool JsonReplyScanner::IsComplete(const std::string& received) {
  bool closedNow = false;
  for (; scanned_ < received.size() && phase_ != Phase::Dead; ++scanned_) {
    const char c = received[scanned_];
    if (c == '\0') {  // the parser would take it for the end of its input
      phase_ = Phase::Dead;
      break;
    }
    switch (phase_) {
      case Phase::BeforeValue:
        if (c == '{' || c == '[') {
          phase_ = Phase::InValue;
          depth_ = 1;
        } else if (!isWhiteSpace(c)) {
          phase_ = Phase::Dead;  // a scalar, or no JSON at all
        }
        break;
      case Phase::InValue:
        if (c == '"') {
          phase_ = Phase::InString;
        } else if (c == '{' || c == '[') {
          ++depth_;
        } else if ((c == '}' || c == ']') && --depth_ == 0) {
          phase_ = Phase::AfterValue;
          closedNow = true;
        }
        break;
      case Phase::InString:
        if (c == '\\') phase_ = Phase::InStringEscape;
        else if (c == '"') phase_ = Phase::InValue;
        break;
      case Phase::InStringEscape:
        phase_ = Phase::InString;
        break;
      case Phase::AfterValue:
        if (!isWhiteSpace(c)) phase_ = Phase::Dead;
        break;
      case Phase::Dead:
        break;
    }
  }
  if (phase_ != Phase::AfterValue) return false;
  // White space after the value changes nothing: the text is parsed once.
  if (closedNow) {
    valid_ = IsJsonText(received);
    if (!valid_) phase_ = Phase::Dead;
  }
  return valid_;
}

bool IsCompleteJsonReply(const std::string& received) { return JsonReplyScanner().IsComplete(received); }

}  // namespace ctk
