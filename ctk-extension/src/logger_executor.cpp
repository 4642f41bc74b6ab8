/*
 * Two implementations of the logging interface write to the unified log. ModernLogger checks
 * whether each type is enabled before writing and marks the text public. LegacyLogger writes every
 * message with the "%@" format and makes no such check. In both, debug and info keep their own
 * types.
 */
#include "logger_executor.h"

#include <utility>

namespace ctk {

ModernLogger::ModernLogger(const std::string& subsystem, const std::string& category)
    : logger_{subsystem, category} {}

void ModernLogger::write(OSLogType type, std::string message) {
  // The enabled check comes first, so a disabled type costs no write at all.
  if (os_log_type_enabled(logger_, type)) os_log_with_type(logger_, type, "%{public}s", std::move(message));
}

void ModernLogger::debug(std::string message) { write(OSLogType::Debug, std::move(message)); }
void ModernLogger::info(std::string message) { write(OSLogType::Info, std::move(message)); }
// Warn shares the Error type with error, so the two levels look alike in the log.
void ModernLogger::warn(std::string message) { write(OSLogType::Error, std::move(message)); }
void ModernLogger::error(std::string message) { write(OSLogType::Error, std::move(message)); }

LegacyLogger::LegacyLogger(const std::string& subsystem, const std::string& category)
    : logger_{subsystem, category} {}

void LegacyLogger::debug(std::string message) { os_log_with_type(logger_, OSLogType::Debug, "%@", std::move(message)); }
void LegacyLogger::info(std::string message) { os_log_with_type(logger_, OSLogType::Info, "%@", std::move(message)); }
void LegacyLogger::warn(std::string message) { os_log_with_type(logger_, OSLogType::Error, "%@", std::move(message)); }
void LegacyLogger::error(std::string message) { os_log_with_type(logger_, OSLogType::Error, "%@", std::move(message)); }

}  // namespace ctk
