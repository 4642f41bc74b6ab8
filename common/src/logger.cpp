// The provider libraries' log file writer: one line per call, appended to this
// process's file, which is opened and closed again for every line.
#include "logger.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <string>

#include "build_config.h"
#include "host_threads.h"
#include "log_location.h"

namespace {

constexpr size_t messageBufferSize = 2048;
constexpr size_t timestampBufferSize = 64;

// The time stamp of a line, "YYYY-MM-DD HH:MM:SS" in local time. Lines come
// many to a second, so the text of the latest second is kept and formatted
// again only when the local time read for a line differs from it.
class TimestampText {
public:
    // Appends the stamp of now to `text`; nothing when the time cannot be read.
    void AppendNow(std::string& text) {
        std::tm local{};
        if (!LocalTimeNow(local)) return;
        if (length_ == 0 || !sameSecond(local, shown_)) {
            length_ = std::strftime(text_, sizeof(text_), "%Y-%m-%d %H:%M:%S", &local);
            shown_ = local;
        }
        text.append(text_, length_);
    }

private:
    static bool sameSecond(const std::tm& a, const std::tm& b) {
        return a.tm_sec == b.tm_sec && a.tm_min == b.tm_min && a.tm_hour == b.tm_hour && a.tm_mday == b.tm_mday &&
               a.tm_mon == b.tm_mon && a.tm_year == b.tm_year;
    }

    std::tm shown_{};
    char text_[timestampBufferSize] = {};
    size_t length_ = 0;  // 0: nothing kept yet
};

// Created on first use and never destroyed, so that code running in other static
// destructors at process exit can still log safely. Made in storage of its own,
// so that making it cannot fail.
struct LoggerState {
    std::mutex loggerMutex;
    bool loggerReady = false;
    std::string logFilePath;
    int64_t processId = 0;
    TimestampText timestamp;  // the fields above and this one are guarded by loggerMutex
};

// The state, for the fork child handler. Set once the state is made; the handler
// reads no function-local static, whose first construction might be under way
// in a thread that the fork leaves behind.
std::atomic<LoggerState*> loggerStateMade{nullptr};

LoggerState& loggerState() {
    alignas(LoggerState) static unsigned char storage[sizeof(LoggerState)];
    static LoggerState* const state = [] {
        LoggerState* const made = new (storage) LoggerState();
        loggerStateMade = made;
        return made;
    }();
    return *state;
}

// Made when the library is loaded, before any host thread can log.
LoggerState& loggerStateAtLoad = loggerState();

// Runs with loggerMutex held.
bool ensureLocation(LoggerState& state) {
    if (state.loggerReady) return true;
    LogLocation location;
    if (!ChooseLogLocation(BRM_LOG_BASE_NAME, location)) return false;
    state.logFilePath = location.filePath;
    state.processId = location.processId;
    state.loggerReady = true;
    return true;
}

// Appends `value` in decimal, as std::to_string writes it.
void appendDecimal(std::string& text, int64_t value) {
    char digits[24];
    size_t start = sizeof(digits);
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    do {
        digits[--start] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) digits[--start] = '-';
    text.append(digits + start, sizeof(digits) - start);
}

const char* baseNameOf(const char* path) {
    const char* name = path;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\') name = p + 1;
    }
    return name;
}

// Without `waitForLock` the line is dropped when another thread holds the lock.
void writeLine(bool waitForLock, const char* levelName, const char* file, int line, const char* format,
               va_list args) {
    LoggerState& state = loggerState();
    std::unique_lock<std::mutex> lock(state.loggerMutex, std::defer_lock);
    if (waitForLock) {
        lock.lock();
    } else if (!lock.try_lock()) {
        return;
    }
    if (!ensureLocation(state)) return;

    char message[messageBufferSize];
    const int formatted = std::vsnprintf(message, sizeof(message), format != nullptr ? format : "", args);
    // The message ends at its first NUL, and at the buffer's end when it was cut.
    const size_t messageLength = formatted < 0 ? 0 : strnlen(message, sizeof(message) - 1);

    std::string text;
    text.reserve(96 + messageLength);
    text += '[';
    state.timestamp.AppendNow(text);
    text += "] [";
    text += BRM_ARCH_TAG;
    text += "] [PID:";
    appendDecimal(text, state.processId);
    text += "] [";
    text += levelName != nullptr ? levelName : "";
    text += "] [";
    text += baseNameOf(file != nullptr ? file : "");
    text += ':';
    appendDecimal(text, line);
    text += "] : ";
    text.append(message, messageLength);
    text += '\n';

    AppendLogLine(state.logFilePath, text);
}

void logLine(bool waitForLock, int level, const char* levelName, const char* file, int line, const char* format,
             va_list args) {
    if (level <= 0) return;
    try {
        writeLine(waitForLock, levelName, file, line, format, args);
    } catch (...) {
        // Logging never disturbs the caller: a line that cannot be written is dropped.
    }
}

}  // namespace

// Nothing of the logger is taken before a fork: the other threads went on until
// it, and one may have been in the middle of a line. The child may assume:
// - the logger's mutex free: the path, the process id and the kept time stamp
//   are whole; only the process id changes, to the child's.
// - the mutex held: by a thread that is gone, maybe while it stored the path or
//   the time stamp. The state is made anew, its mutex free, and the child's
//   first line chooses the location again, with the child's process id. The
//   memory of the old state is not given back.
void RenewLoggerInForkChild(int64_t childProcessId) noexcept {
    LoggerState* const state = loggerStateMade.load();
    if (state == nullptr) return;
    if (ResetIfHeldAtFork(state->loggerMutex)) {
        new (state) LoggerState();
        return;
    }
    if (state->loggerReady) state->processId = childProcessId;
}

void internLogger(int level, const char* levelName, const char* file, int line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    logLine(true, level, levelName, file, line, format, args);
    va_end(args);
}

void internLoggerNoWait(int level, const char* levelName, const char* file, int line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    logLine(false, level, levelName, file, line, format, args);
    va_end(args);
}
