// The extension's logger, one per component and category. Every message goes
// to the unified log (with a level prefix) and, as a dated line without the
// level, to the log file shared with Tavrin Desktop in the application-group
// container. Safe to call from several threads at once; never throws.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "logger_executor.h"

namespace ctk {

class CustomLogger {
 public:
  explicit CustomLogger(const std::string& forCategory);

  void debug(const std::string& message) noexcept;
  void info(const std::string& message) noexcept;
  void warn(const std::string& message) noexcept;
  void error(const std::string& message) noexcept;

  // "<UTC date> | <pid> || [<subsystem>] | <category> | <message>"
  std::string formatLogMessage(const std::string& message) const;
  // Appends the line and a line feed to the shared log file with one write;
  // a failure goes to the unified log only.
  void logToFile(const std::string& line) noexcept;

 private:
  enum class Level { Debug, Info, Warn, Error };
  void log(Level level, const std::string& message) noexcept;
  // What comes before the message in a line of the file.
  std::string linePrefix() const;
  // logToFile(prefix + message) without putting the line together: a message
  // may be long.
  void logToFile(std::string_view prefix, std::string_view message) noexcept;

  std::string subsystem_;
  std::int32_t pid_;
  std::string category_;
  std::unique_ptr<LoggerExecutor> logger_;
};

// The log file's name, directly in the container.
constexpr char kLogFileName[] = "tavrin_desktop.log";

}  // namespace ctk
