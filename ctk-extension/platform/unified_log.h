// The unified system log: log objects per subsystem and category, entry
// types, the "is this type enabled" test and the write of one entry. Here
// the log is a sink in memory that tests read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class OSLogType : std::uint8_t {
  Default = 0x00,
  Info = 0x01,
  Debug = 0x02,
  Error = 0x10,
  Fault = 0x11,
};

// A log object (a logger for a subsystem and category).
struct OSLog {
  std::string subsystem;
  std::string category;
};

bool os_log_type_enabled(const OSLog& log, OSLogType type);
// Writes one entry whose format has one text argument ("%{public}s", "%@").
// The entry takes the argument over.
void os_log_with_type(const OSLog& log, OSLogType type, const char* format, std::string argument);

namespace unified_log {

struct Entry {
  std::string subsystem;
  std::string category;
  OSLogType type;
  std::string format;
  std::string message;
};

// What the log holds, oldest first.
std::vector<Entry> Entries();
void Clear();
// The log's own settings: which types it keeps (all by default).
void SetTypeEnabled(OSLogType type, bool enabled);
// Also copy each entry to standard error (for programs that a person watches).
void SetEcho(bool echo);

}  // namespace unified_log
