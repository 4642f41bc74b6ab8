// Platform seam: where this process's log file lives.
// log_location_mac.cpp and log_location_win.cpp implement it; the build links one.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

struct LogLocation {
    std::string filePath;   // full path of the log file
    int64_t processId = 0;  // printed in every line
};

// Chooses and creates the log directory and names the file from `baseName`, "_",
// today's date and ".log". Returns false (and leaves `out` unspecified) when the
// location cannot be set up now; the logger retries at its next call.
// Runs under the logger's mutex.
bool ChooseLogLocation(const char* baseName, LogLocation& out);

// Appends `line` (ending in a line feed) to the log file at `filePath`, creating the
// file when missing; one open, write and close per call. Returns false when the line
// could not be written; the line is then dropped. Runs under the logger's mutex.
bool AppendLogLine(const std::string& filePath, const std::string& line);

// The current local time, read without any buffer shared with other threads of the
// host process. Returns false when the system cannot give it.
bool LocalTimeNow(std::tm& out);

// The logger's side of a fork() of the host, for a platform whose processes can
// fork; that platform's log location calls it from its fork child handler,
// before anything else runs in the child. Nothing is taken before the fork, so
// a line may have been half written by a thread the child does not have: the
// logger then starts afresh. Either way the child's lines carry
// `childProcessId`. Never waits.
void RenewLoggerInForkChild(int64_t childProcessId) noexcept;
