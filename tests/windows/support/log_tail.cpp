/*
 * Follows the logger's file for one base name by keeping a byte offset into it. Skip moves the
 * offset to the file's current end. TakeNewLines splits the bytes past the offset at line feeds
 * and moves the offset only past complete lines. WaitForMessage searches the same bytes without
 * moving the offset. The path is rebuilt on every read from the temporary folder and today's local
 * date. Each line is parsed by ParseLogLine against the logger's bracketed layout, and
 * ExpectLogMessages compares the parsed level and message pairs with an expected list.
 */
#include "log_tail.h"

#include <windows.h>

#include <regex>

#include "wide_text.h"

LogTail::LogTail(const std::string& baseName) : baseName_(baseName) {}

std::wstring LogTail::FilePath() const {
    return TemporaryFolder() + L"Tavrin Desktop\\" + Utf8ToWide(baseName_ + "_" + TodayAsText() + ".log");
}

std::string LogTail::readFrom(size_t offset) const {
    std::string content;
    // Returns the bytes past `offset`, or an empty string when the file can't be read or is
    // shorter than `offset`.
    if (!ReadWholeFile(FilePath(), content) || content.size() < offset) return {};
    return content.substr(offset);
}

void LogTail::Skip() {
    std::string content;
    // A missing file counts as empty, so with offset 0 the next take reads the whole file once it
    // appears.
    offset_ = ReadWholeFile(FilePath(), content) ? content.size() : 0;
}

std::vector<LogLine> LogTail::TakeNewLines() {
    const std::string fresh = readFrom(offset_);
    std::vector<LogLine> lines;
    size_t start = 0;
    for (;;) {
        const size_t end = fresh.find('\n', start);
        if (end == std::string::npos) break;
        // The new bytes always begin right after the previous take's last line feed, so a line
        // feed at position 0 ends an empty line that has no CR.
        if (end == 0 || fresh[end - 1] != '\r') sawBareLineFeed_ = true;
        // `end > start` keeps the CR check inside this line. Example: "ab\r\n" with start 0 gives
        // end 3, textEnd 2 and the text "ab".
        const size_t textEnd = (end > start && fresh[end - 1] == '\r') ? end - 1 : end;
        lines.push_back(ParseLogLine(fresh.substr(start, textEnd - start)));
        start = end + 1;
    }
    offset_ += start;  // a line still being written is read next time
    return lines;
}

bool LogTail::WaitForMessage(const std::string& message, unsigned timeoutMs) const {
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    do {
        // The "] : " before the message and the CR LF after it mean that only a line whose whole
        // message is `message` matches. The offset doesn't move, so a later TakeNewLines still
        // returns that line.
        if (readFrom(offset_).find("] : " + message + "\r\n") != std::string::npos) return true;
        Sleep(20);
    } while (GetTickCount64() < deadline);
    return false;
}

LogLine ParseLogLine(const std::string& text) {
    // The pattern is static, so it is compiled once. Its groups are the timestamp, the tag, the
    // process id, an upper-case level, a "file:line" source, and the rest of the line as the
    // message; [\s\S] lets the message hold any character.
    static const std::regex layout(
        R"(^\[(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)\] \[([^\]]*)\] \[PID:(\d+)\] \[([A-Z]+)\] \[([^\]:]+:\d+)\] : ([\s\S]*)$)");
    LogLine line;
    std::smatch match;
    if (std::regex_match(text, match, layout)) {
        line.timestamp = match[1];
        line.archTag = match[2];
        line.processId = match[3];
        line.level = match[4];
        line.source = match[5];
        line.message = match[6];
        line.wellFormed = true;
    } else {
        // A line that doesn't fit keeps its whole text as the message with wellFormed false, so it
        // still appears in failure output but never counts as a match in ExpectLogMessages.
        line.message = text;
    }
    return line;
}

void ExpectLogMessages(TestReport& report, const std::vector<LogLine>& lines,
                       const std::vector<std::pair<std::string, std::string>>& expected, const std::string& what) {
    std::string actualText;
    for (const LogLine& line : lines) actualText += "\n      [" + line.level + "] " + line.message;
    std::string expectedText;
    for (const auto& entry : expected) expectedText += "\n      [" + entry.first + "] " + entry.second;
    // The counts must agree first, and the loop stops at the first pair that differs.
    bool same = lines.size() == expected.size();
    for (size_t i = 0; same && i < lines.size(); ++i) {
        same = lines[i].wellFormed && lines[i].level == expected[i].first && lines[i].message == expected[i].second;
    }
    report.Check(same, what + ": log lines differ; got:" + actualText + "\n    expected:" + expectedText);
}
