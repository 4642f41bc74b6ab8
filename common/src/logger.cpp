// The provider libraries' log file writer: one line per call, appended to this
// process's file, which is opened and closed again for every line.
#include "logger.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <new>
#include <string>

#include "build_config.h"
#include "log_location.h"

namespace {

constexpr size_t messageBufferSize = 2048;
constexpr size_t timestampBufferSize = 64;

// Created on first use and never destroyed, so that code running in other static
// destructors at process exit can still log safely. Made in storage of its own,
// so that making it cannot fail: the fork handlers make it too.
struct LoggerState {
    std::mutex loggerMutex;
    bool loggerReady = false;
    std::string logFilePath;
    int64_t processId = 0;
};

LoggerState& loggerState() {
    alignas(LoggerState) static unsigned char storage[sizeof(LoggerState)];
    static LoggerState* const state = new (storage) LoggerState();
    return *state;
}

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

std::string localTimestamp() {
    std::tm local{};
    if (!LocalTimeNow(local)) return std::string();
    char text[timestampBufferSize];
    const size_t length = std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
    return std::string(text, length);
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
    if (std::vsnprintf(message, sizeof(message), format != nullptr ? format : "", args) < 0) message[0] = '\0';

    std::string text;
    text.reserve(96 + std::char_traits<char>::length(message));
    text += '[';
    text += localTimestamp();
    text += "] [";
    text += BRM_ARCH_TAG;
    text += "] [PID:";
    text += std::to_string(state.processId);
    text += "] [";
    text += levelName != nullptr ? levelName : "";
    text += "] [";
    text += baseNameOf(file != nullptr ? file : "");
    text += ':';
    text += std::to_string(line);
    text += "] : ";
    text += message;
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

void HoldLoggerForFork() noexcept { loggerState().loggerMutex.lock(); }

void ReleaseLoggerAfterFork() noexcept { loggerState().loggerMutex.unlock(); }

void ReleaseLoggerInForkChild(int64_t childProcessId) noexcept {
    LoggerState& state = loggerState();
    if (state.loggerReady) state.processId = childProcessId;
    state.loggerMutex.unlock();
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
