/*
 * Reads back what the extension logged from two places: the shared log file under HOME's group
 * container and the in-process unified log. LogFilePath reads HOME on each call, so it follows the
 * folder set by TemporaryHome. ClearLogs empties both places between checks, and InOrder and
 * Contains match wanted lines as an ordered subsequence.
 */
#include "support/extension_logs.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ctk_build_config.h"

namespace fs = std::filesystem;

namespace ctk_test {

TemporaryHome::TemporaryHome() {
  char pattern[] = "/tmp/ctk-home-XXXXXX";
  if (mkdtemp(pattern) == nullptr) std::abort();
  path_ = pattern;
  setenv("HOME", path_.c_str(), 1);
}

TemporaryHome::~TemporaryHome() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string LogFilePath() {
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/Library/Group Containers/" + CTK_APP_GROUP_ID + "/tavrin_desktop.log";
}

std::vector<std::string> LogFileMessages() {
  std::vector<std::string> messages;
  std::ifstream in(LogFilePath());
  for (std::string line; std::getline(in, line);) {
    // "<date> | <pid> || [<subsystem>] | <category> | <message>"
    const auto subsystemEnd = line.find("] | ");
    // For "<date> | 12 || [ctk] | Util | Start", the first "] | " ends the subsystem, the next " |
    // " ends the category, and "Start" is kept; a line without both separators is kept whole.
    const auto categoryEnd = subsystemEnd == std::string::npos ? subsystemEnd : line.find(" | ", subsystemEnd + 4);
    messages.push_back(categoryEnd == std::string::npos ? line : line.substr(categoryEnd + 3));
  }
  return messages;
}

void ClearLogs() {
  std::error_code ignored;
  // A missing file is not an error here, so clearing works before anything has been logged.
  fs::remove(LogFilePath(), ignored);
  unified_log::Clear();
}

std::vector<unified_log::Entry> UnifiedEntries(const std::string& category) {
  std::vector<unified_log::Entry> entries;
  for (auto& entry : unified_log::Entries()) {
    if (entry.category == category) entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<std::string> UnifiedMessages(const std::string& category) {
  std::vector<std::string> messages;
  for (const auto& entry : UnifiedEntries(category)) messages.push_back(entry.message);
  return messages;
}

bool InOrder(const std::vector<std::string>& messages, const std::vector<std::string>& wanted) {
  std::size_t at = 0;
  for (const auto& message : messages) {
    // This is a greedy match, where each message can advance by one wanted line. For example,
    // messages {A,B,A,C} hold {A,C} and {A,A} but not {C,A}, and an empty wanted list always
    // matches.
    if (at < wanted.size() && message == wanted[at]) ++at;
  }
  return at == wanted.size();
}

bool Contains(const std::vector<std::string>& messages, const std::string& wanted) {
  return InOrder(messages, {wanted});
}

}  // namespace ctk_test
