/*
 * Keeps every log entry in one process-wide sink whose mutex guards the entries, the set of
 * disabled types and the echo flag; writes, queries and settings all go through it.
 */
#include "unified_log.h"

#include <cstdio>
#include <mutex>
#include <set>
#include <utility>

namespace {

struct Sink {
  std::mutex mutex;
  std::vector<unified_log::Entry> entries;
  // A type absent from this set is enabled, so every type is kept until SetTypeEnabled turns it
  // off.
  std::set<OSLogType> disabled;
  bool echo = false;
};

// Never destroyed: threads of the system may log while the process ends.
Sink& sink() {
  static Sink* const instance = new Sink;
  return *instance;
}

const char* typeName(OSLogType type) {
  switch (type) {
    case OSLogType::Default: return "Default";
    case OSLogType::Info: return "Info";
    case OSLogType::Debug: return "Debug";
    case OSLogType::Error: return "Error";
    case OSLogType::Fault: return "Fault";
  }
  return "?";
}

}  // namespace

// The log object is ignored, because enabling applies to a type for the whole process.
bool os_log_type_enabled(const OSLog&, OSLogType type) {
  std::lock_guard<std::mutex> lock(sink().mutex);
  return sink().disabled.count(type) == 0;
}

void os_log_with_type(const OSLog& log, OSLogType type, const char* format, std::string argument) {
  std::lock_guard<std::mutex> lock(sink().mutex);
  // The type is checked again under the lock, so an entry is dropped even if its type was disabled
  // after os_log_type_enabled answered.
  if (sink().disabled.count(type) != 0) return;
  sink().entries.push_back({log.subsystem, log.category, type, format, std::move(argument)});
  if (sink().echo) {
    std::fprintf(stderr, "%s [%s:%s] %s\n", typeName(type), log.subsystem.c_str(), log.category.c_str(),
                 sink().entries.back().message.c_str());
  }
}

namespace unified_log {

std::vector<Entry> Entries() {
  std::lock_guard<std::mutex> lock(sink().mutex);
  // A copy is returned, so readers may hold it while other threads keep logging.
  return sink().entries;
}

void Clear() {
  std::lock_guard<std::mutex> lock(sink().mutex);
  sink().entries.clear();
}

void SetTypeEnabled(OSLogType type, bool enabled) {
  std::lock_guard<std::mutex> lock(sink().mutex);
  if (enabled) {
    sink().disabled.erase(type);
  } else {
    sink().disabled.insert(type);
  }
}

void SetEcho(bool echo) {
  std::lock_guard<std::mutex> lock(sink().mutex);
  sink().echo = echo;
}

}  // namespace unified_log
