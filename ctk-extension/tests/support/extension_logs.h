// What the extension logged: the lines of the shared log file in the group
// container (the container lives under a temporary HOME), and the unified log.
#pragma once

#include <string>
#include <vector>

#include "unified_log.h"

namespace ctk_test {

// Points HOME at a fresh temporary folder for the whole test program and
// removes it at the end.
class TemporaryHome {
 public:
  TemporaryHome();
  ~TemporaryHome();
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// The path of the shared log file.
std::string LogFilePath();
// The messages of the log file's lines (the text after the category), in order.
std::vector<std::string> LogFileMessages();
// Empties both logs.
void ClearLogs();
// Unified-log messages of a category, in order.
std::vector<std::string> UnifiedMessages(const std::string& category);
std::vector<unified_log::Entry> UnifiedEntries(const std::string& category);
// Whether `messages` hold `wanted` in this order (not necessarily adjacent).
bool InOrder(const std::vector<std::string>& messages, const std::vector<std::string>& wanted);
bool Contains(const std::vector<std::string>& messages, const std::string& wanted);

}  // namespace ctk_test
