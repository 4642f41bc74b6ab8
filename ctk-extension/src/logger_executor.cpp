#include "logger_executor.h"

namespace ctk {

ModernLogger::ModernLogger(const std::string& subsystem, const std::string& category)
    : logger_{subsystem, category} {}

void ModernLogger::write(OSLogType type, const std::string& message) {
  if (os_log_type_enabled(logger_, type)) os_log_with_type(logger_, type, "%{public}s", message);
}

void ModernLogger::debug(const std::string& message) { write(OSLogType::Debug, message); }
void ModernLogger::info(const std::string& message) { write(OSLogType::Info, message); }
void ModernLogger::warn(const std::string& message) { write(OSLogType::Error, message); }
void ModernLogger::error(const std::string& message) { write(OSLogType::Error, message); }

LegacyLogger::LegacyLogger(const std::string& subsystem, const std::string& category)
    : logger_{subsystem, category} {}

void LegacyLogger::debug(const std::string& message) { os_log_with_type(logger_, OSLogType::Debug, "%@", message); }
void LegacyLogger::info(const std::string& message) { os_log_with_type(logger_, OSLogType::Info, "%@", message); }
void LegacyLogger::warn(const std::string& message) { os_log_with_type(logger_, OSLogType::Error, "%@", message); }
void LegacyLogger::error(const std::string& message) { os_log_with_type(logger_, OSLogType::Error, "%@", message); }

}  // namespace ctk
