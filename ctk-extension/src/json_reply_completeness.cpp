#include "json_reply_completeness.h"

#include <nlohmann/json.hpp>

namespace ctk {

bool IsCompleteJsonReply(const std::string& received) {
  const auto first = received.find_first_not_of(" \t\r\n");
  if (first == std::string::npos || (received[first] != '{' && received[first] != '[')) return false;
  return nlohmann::json::accept(received.begin(), received.end());
}

}  // namespace ctk
