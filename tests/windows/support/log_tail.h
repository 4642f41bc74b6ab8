// Reads the lines that the client core's logger appended to this process's log
// file since the last look. The file's place is worked out here on its own (the
// temporary folder, "Tavrin Desktop", base name, "_", date, ".log"), not taken
// from the code under test.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "test_report.h"

struct LogLine {
    std::string timestamp;
    std::string archTag;
    std::string processId;
    std::string level;
    std::string source;  // file name and line, "transport_win.cpp:42"
    std::string message;
    bool wellFormed = false;
};

class LogTail {
public:
    explicit LogTail(const std::string& baseName);

    std::wstring FilePath() const;
    // Skips everything written so far.
    void Skip();
    // The lines written since the last call (or Skip), in order.
    std::vector<LogLine> TakeNewLines();
    // Waits until a line with `message` has been written since the last take, up to `timeoutMs`.
    bool WaitForMessage(const std::string& message, unsigned timeoutMs) const;
    // True when any line ever read from the file ended in a bare line feed.
    bool SawBareLineFeed() const { return sawBareLineFeed_; }

private:
    std::string readFrom(size_t offset) const;

    std::string baseName_;
    size_t offset_ = 0;
    bool sawBareLineFeed_ = false;
};

LogLine ParseLogLine(const std::string& text);

// Checks that `lines` hold exactly the expected (level, message) pairs, in order.
void ExpectLogMessages(TestReport& report, const std::vector<LogLine>& lines,
                       const std::vector<std::pair<std::string, std::string>>& expected, const std::string& what);
