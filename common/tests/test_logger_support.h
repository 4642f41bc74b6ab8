// Helpers for tests that read what the core wrote to its log file.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace testlog {

// Creates a fresh private directory and points TMPDIR at it. Call it in main(),
// before anything logs: the logger picks its location once per process.
std::string UseFreshTemporaryDirectory();

// Removes the directory made by UseFreshTemporaryDirectory.
void RemoveTemporaryDirectory();

// Today's local date as "%Y-%m-%d".
std::string TodaysDate();

// "<tmp>/Tavrin Desktop/<base>_<today>.log" for a TMPDIR value `tmp` (with or without '/').
std::string LogFilePathFor(const std::string& tmp, const std::string& baseName = "tavrin_desktopP11");

// Every physical line of a file, without the line feeds; empty when it does not exist.
std::vector<std::string> ReadLines(const std::string& path);

// One log line cut into its pieces.
struct LogLine {
    std::string timestamp;
    std::string arch;
    long long pid = 0;
    std::string level;
    std::string sourceFile;
    int sourceLine = 0;
    std::string message;
};

// Parses the exact layout "[ts] [arch] [PID:n] [LVL] [file:line] : message".
bool ParseLogLine(const std::string& text, LogLine& out);

// Hands out the lines appended to this process's log file since the previous call.
class LogTail {
public:
    explicit LogTail(std::string path);
    std::vector<std::string> NewLines();

private:
    std::string path_;
    size_t offset_ = 0;
};

// The new lines of `tail`, each parsed; a line that does not parse fails the
// running test and is passed on with whatever was read of it.
std::vector<LogLine> NewParsedLines(LogTail& tail);

}  // namespace testlog
