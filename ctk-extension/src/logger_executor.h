// The unified-log side of the extension's logging: one entry per message, of
// the type that belongs to the level.
#pragma once

#include <string>

#include "unified_log.h"

namespace ctk {

class LoggerExecutor {
 public:
  virtual ~LoggerExecutor() = default;
  virtual void debug(const std::string& message) = 0;
  virtual void info(const std::string& message) = 0;
  virtual void warn(const std::string& message) = 0;
  virtual void error(const std::string& message) = 0;
};

// For systems from version 11: writes an entry only when its type is enabled,
// with the text public.
class ModernLogger : public LoggerExecutor {
 public:
  ModernLogger(const std::string& subsystem, const std::string& category);
  void debug(const std::string& message) override;
  void info(const std::string& message) override;
  void warn(const std::string& message) override;
  void error(const std::string& message) override;

 private:
  void write(OSLogType type, const std::string& message);
  OSLog logger_;
};

// The fallback for older systems.
class LegacyLogger : public LoggerExecutor {
 public:
  LegacyLogger(const std::string& subsystem, const std::string& category);
  void debug(const std::string& message) override;
  void info(const std::string& message) override;
  void warn(const std::string& message) override;
  void error(const std::string& message) override;

 private:
  OSLog logger_;
};

}  // namespace ctk
