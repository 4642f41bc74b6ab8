// The unified-log side of the extension's logging: one entry per message, of
// the type that belongs to the level. A message is handed over to the log,
// not copied.
#pragma once

#include <string>

#include "unified_log.h"

namespace ctk {

class LoggerExecutor {
 public:
  virtual ~LoggerExecutor() = default;
  virtual void debug(std::string message) = 0;
  virtual void info(std::string message) = 0;
  virtual void warn(std::string message) = 0;
  virtual void error(std::string message) = 0;
};

// For systems from version 11: writes an entry only when its type is enabled,
// with the text public.
class ModernLogger : public LoggerExecutor {
 public:
  ModernLogger(const std::string& subsystem, const std::string& category);
  void debug(std::string message) override;
  void info(std::string message) override;
  void warn(std::string message) override;
  void error(std::string message) override;

 private:
  void write(OSLogType type, std::string message);
  OSLog logger_;
};

// The fallback for older systems.
class LegacyLogger : public LoggerExecutor {
 public:
  LegacyLogger(const std::string& subsystem, const std::string& category);
  void debug(std::string message) override;
  void info(std::string message) override;
  void warn(std::string message) override;
  void error(std::string message) override;

 private:
  OSLog logger_;
};

}  // namespace ctk
