/*
 * Implements CustomLogger. The constructor fixes the subsystem, pid and category and picks a
 * unified-log backend by OS version. log sends each message to that backend with a level tag, then
 * hands the prefix and message to logToFile, which appends them as one line to the group
 * container's file. A failed file write is reported to the backend's error level only, and every
 * exception stays inside these methods.
 */
#include "custom_logger.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "bundle.h"
#include "file_url.h"
#include "os_version.h"
#include "platform_error.h"
#include "util.h"

namespace ctk {

namespace {

constexpr char kErrorDomain[] = "CustomLogger";
constexpr char kNoDirectory[] = "Unable to open log directory";
constexpr char kWriteFailure[] = "Error on write log file: ";

// The current date as the platform prints it: UTC, "2024-05-01 12:34:56 +0000".
std::string dateDescription() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  // The formatted date is always 25 bytes, which fits the 32-byte buffer. strftime would return 0
  // if it did not, giving an empty string.
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &utc);
  return std::string(text, length);
}

// The description joins the step and the errno text, for example "Unable to open log file: No such
// file or directory" for ENOENT.
NSError systemError(const std::string& what, int number) {
  return NSError("NSPOSIXErrorDomain", number,
                 NSErrorUserInfo{{NSLocalizedDescriptionKey, what + ": " + std::strerror(number)}});
}

// Opens for appending (creating the file when absent) and writes the line
// `prefix` `message` and a line feed in one call, so that lines of concurrent
// writers, in this process or in Tavrin Desktop, never overwrite or split one
// another.
void appendLineToFile(const std::string& path, std::string_view prefix, std::string_view message) {
  const iovec parts[] = {{const_cast<char*>(prefix.data()), prefix.size()},
                         {const_cast<char*>(message.data()), message.size()},
                         {const_cast<char*>("\n"), 1}};
  const std::size_t size = prefix.size() + message.size() + 1;
  // O_APPEND moves to the end on each write, so concurrent appends do not overwrite each other.
  // 0600 leaves a new file to its owner only, and O_CLOEXEC keeps the descriptor out of child
  // processes.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throw systemError("Unable to open log file", errno);
  ssize_t written;
  // Only an interruption by a signal is retried; any other failure falls through to the checks
  // below.
  do {
    written = ::writev(fd, parts, 3);
  } while (written < 0 && errno == EINTR);
  // errno is saved before close, which may change it. The checks come after close, so the
  // descriptor is released on every path.
  const int writeErrno = errno;
  const bool closed = ::close(fd) == 0;
  const int closeErrno = errno;
  if (written < 0) throw systemError("Unable to write log file", writeErrno);
  // A short write also fails. For example, a 60-byte prefix and a 100-byte message must write
  // exactly 161 bytes.
  if (static_cast<std::size_t>(written) != size) throw systemError("Incomplete write of log file", EIO);
  if (!closed) throw systemError("Unable to close log file", closeErrno);
}

}  // namespace

// A bundle without an identifier gives an empty subsystem, shown as "[]" in the prefix.
CustomLogger::CustomLogger(const std::string& forCategory)
    : subsystem_(NSBundle::mainBundle().bundleIdentifier().value_or("")),
      pid_(static_cast<std::int32_t>(getpid())),
      category_(forCategory) {
  if (isOperatingSystemAtLeast({11, 0, 0})) {
    logger_ = std::make_unique<ModernLogger>(subsystem_, category_);
  } else {
    logger_ = std::make_unique<LegacyLogger>(subsystem_, category_);
  }
}

std::string CustomLogger::linePrefix() const {
  return dateDescription() + " | " + std::to_string(pid_) + " || [" + subsystem_ + "] | " + category_ + " | ";
}

std::string CustomLogger::formatLogMessage(const std::string& message) const { return linePrefix() + message; }

// The whole line is passed as the prefix with an empty message, so it is still written in one
// call.
void CustomLogger::logToFile(const std::string& line) noexcept { logToFile(line, std::string_view()); }

void CustomLogger::logToFile(std::string_view prefix, std::string_view message) noexcept {
  try {
    std::string reason;
    try {
      const auto dir = Util::getGroupDir();
      if (!dir) throw NSError(kErrorDomain, 1, NSErrorUserInfo{{NSLocalizedDescriptionKey, kNoDirectory}});
      appendLineToFile(URLByAppendingPathComponent(*dir, kLogFileName), prefix, message);
      return;
    } catch (const NSError& failure) {
      reason = failure.localizedDescription();
    } catch (const std::exception& failure) {
      reason = failure.what();
    }
    // The failure is formatted with the full prefix and goes only to the unified log, never back
    // to the file.
    logger_->error(kWriteFailure + formatLogMessage(reason));
  } catch (...) {
    // Reporting the failure failed as well: the line is lost, the caller goes on.
  }
}

void CustomLogger::log(Level level, const std::string& message) noexcept {
  try {
    const std::string prefix = linePrefix();
    // Each text for the unified log is handed over, not copied.
    switch (level) {
      case Level::Debug: logger_->debug("[DEBUG] | " + message); break;
      case Level::Info: logger_->info("[INFO] | " + message); break;
      case Level::Warn: logger_->warn("[WARNING] | " + message); break;
      case Level::Error: logger_->error("[ERROR] | " + message); break;
    }
    logToFile(prefix, message);
  } catch (...) {
    // Logging never reaches the caller.
  }
}

void CustomLogger::debug(const std::string& message) noexcept { log(Level::Debug, message); }
void CustomLogger::info(const std::string& message) noexcept { log(Level::Info, message); }
void CustomLogger::warn(const std::string& message) noexcept { log(Level::Warn, message); }
void CustomLogger::error(const std::string& message) noexcept { log(Level::Error, message); }

}  // namespace ctk
