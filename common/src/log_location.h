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
// fork; that platform's log location calls them from its fork handlers. Before
// the fork the forking thread takes the logger's mutex, so that no line is half
// written in the child; afterwards it releases it again. In the child the lines
// then carry `childProcessId`. The log location takes its own locks after the
// logger's and gives them back first.
void HoldLoggerForFork() noexcept;
void ReleaseLoggerAfterFork() noexcept;
void ReleaseLoggerInForkChild(int64_t childProcessId) noexcept;
