/*
 * Test helpers that point TMPDIR at a fresh directory, build the dated log file path under it, and
 * read that log back, either whole or piece by piece. LogTail keeps a byte offset, so each
 * NewLines call returns only what was appended since the previous call. ParseLogLine splits a line
 * into its bracketed fields with one regex. NewParsedLines combines the two and records a test
 * failure for any line that does not parse.
 */
#include "test_logger_support.h"

#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

namespace testlog {
namespace {
// Empty until UseFreshTemporaryDirectory succeeds, so RemoveTemporaryDirectory deletes only a
// directory made here.
std::string temporaryDirectory;
}

std::string UseFreshTemporaryDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavrin-core-test-XXXXXX").string();
    // mkdtemp fills in the trailing XXXXXX in place, which is why the pattern is a writable
    // string; on failure an empty string is returned and TMPDIR is left as it was.
    if (mkdtemp(pattern.data()) == nullptr) return std::string();
    temporaryDirectory = pattern;
    setenv("TMPDIR", temporaryDirectory.c_str(), 1);
    return temporaryDirectory;
}

void RemoveTemporaryDirectory() {
    if (temporaryDirectory.empty()) return;
    std::error_code ignored;
    // Errors go into `ignored` instead of being thrown, so cleanup at the end of main cannot abort
    // the process.
    std::filesystem::remove_all(temporaryDirectory, ignored);
}

std::string TodaysDate() {
    const time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    char text[32];
    strftime(text, sizeof(text), "%Y-%m-%d", &local);
    return text;
}

std::string LogFilePathFor(const std::string& tmp, const std::string& baseName) {
    std::string directory = tmp;
    // Example: tmp "/tmp/a" and "/tmp/a/" both give "/tmp/a/Tavrin Desktop/<base>_<today>.log".
    if (directory.empty() || directory.back() != '/') directory += '/';
    return directory + "Tavrin Desktop/" + baseName + "_" + TodaysDate() + ".log";
}

std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

bool ParseLogLine(const std::string& text, LogLine& out) {
    // Compiled once. `[\s\S]*` lets the message hold any characters, including a carriage return,
    // and the PID and line groups accept a leading minus.
    static const std::regex layout(
        R"(^\[(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})\] \[([^\]]*)\] \[PID:(-?\d+)\] \[([^\]]*)\] \[([^\]]*):(-?\d+)\] : ([\s\S]*)$)");
    std::smatch match;
    if (!std::regex_match(text, match, layout)) return false;
    out.timestamp = match[1];
    out.arch = match[2];
    out.pid = std::stoll(match[3]);
    out.level = match[4];
    out.sourceFile = match[5];
    out.sourceLine = std::stoi(match[6]);
    out.message = match[7];
    return true;
}

LogTail::LogTail(std::string path) : path_(std::move(path)) {}

std::vector<std::string> LogTail::NewLines() {
    std::ifstream in(path_, std::ios::binary);
    std::vector<std::string> lines;
    if (!in) return lines;
    in.seekg(0, std::ios::end);
    const auto size = static_cast<size_t>(in.tellg());
    // A file that is unchanged or shorter than offset_ yields nothing and leaves offset_ alone.
    if (size <= offset_) return lines;
    in.seekg(static_cast<std::streamoff>(offset_));
    std::string chunk(size - offset_, '\0');
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    // The offset moves to the size just seen even if the last line has no line feed yet, so the
    // rest of that line comes back as a separate line on the next call.
    offset_ = size;
    std::istringstream split(chunk);
    std::string line;
    while (std::getline(split, line)) lines.push_back(line);
    return lines;
}

std::vector<LogLine> NewParsedLines(LogTail& tail) {
    std::vector<LogLine> parsed;
    for (const std::string& text : tail.NewLines()) {
        LogLine line;
        // EXPECT_TRUE records the failure but goes on, so the line is still passed on with
        // whatever fields were filled.
        EXPECT_TRUE(ParseLogLine(text, line)) << text;
        parsed.push_back(line);
    }
    return parsed;
}

}  // namespace testlog
