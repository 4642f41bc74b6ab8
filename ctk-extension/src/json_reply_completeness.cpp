#include "json_reply_completeness.h"

#include <nlohmann/json.hpp>

namespace ctk {

bool IsCompleteJsonReply(const std::string& received) {
  // The parser takes a NUL byte for the end of its input; no JSON text holds
  // one, so a reply with one is never complete.
  if (received.find('\0') != std::string::npos) return false;
  const auto first = received.find_first_not_of(" \t\r\n");
  if (first == std::string::npos || (received[first] != '{' && received[first] != '[')) return false;
  return nlohmann::json::accept(received.begin(), received.end());
}

}  // namespace ctk
