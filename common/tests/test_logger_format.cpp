// The text of a log line, with the log location seam scripted: the local time
// each line reads, the process id, and the lines as they are handed to the file.
// The writer keeps the time stamp of the latest second; each line must still
// carry exactly the time it read.
#include <gtest/gtest.h>

#include <climits>
#include <ctime>
#include <string>
#include <vector>

#include "build_config.h"
#include "log_location.h"
#include "logger.h"

namespace {

constexpr int64_t scriptedProcessId = 9876543210;

std::vector<std::tm> scriptedTimes;  // one per line; a line past the end finds no time
size_t timesRead = 0;
std::vector<std::string> appendedLines;

std::tm localTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

std::string stampOf(const std::tm& t) {
    char text[64];
    return std::string(text, std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &t));
}

std::string expectedLine(const std::string& stamp, int sourceLine, const std::string& message) {
    return "[" + stamp + "] [" + BRM_ARCH_TAG + "] [PID:" + std::to_string(scriptedProcessId) + "] [INF] [f.cpp:" +
           std::to_string(sourceLine) + "] : " + message + "\n";
}

}  // namespace

bool ChooseLogLocation(const char*, LogLocation& out) {
    out.filePath = "scripted.log";
    out.processId = scriptedProcessId;
    return true;
}

bool AppendLogLine(const std::string&, const std::string& line) {
    appendedLines.push_back(line);
    return true;
}

bool LocalTimeNow(std::tm& out) {
    if (timesRead >= scriptedTimes.size()) return false;
    out = scriptedTimes[timesRead++];
    return true;
}

namespace {

// Each line after the first differs from the one before in one field of the
// time only, or not at all, or the clock goes back; every line must show its own.
TEST(LogLineFormat, EveryLineShowsTheTimeItRead) {
    const std::tm start = localTime(2024, 3, 31, 1, 59, 59);
    std::vector<std::tm> times = {start, start};
    const auto changed = [&](int std::tm::*field, int value) {
        std::tm t = start;
        t.*field = value;
        times.push_back(t);
        times.push_back(start);
    };
    changed(&std::tm::tm_sec, 58);
    changed(&std::tm::tm_min, 58);
    changed(&std::tm::tm_hour, 2);
    changed(&std::tm::tm_mday, 30);
    changed(&std::tm::tm_mon, 1);
    changed(&std::tm::tm_year, 2023 - 1900);
    times.push_back(localTime(2024, 3, 31, 2, 0, 0));
    times.push_back(localTime(2023, 12, 31, 23, 59, 59));
    scriptedTimes = times;
    timesRead = 0;
    appendedLines.clear();

    for (size_t i = 0; i < times.size(); ++i) internLogger(2, "INF", "/src/f.cpp", static_cast<int>(i), "line %zu", i);
    // No time to be had: the stamp is left empty, and the next line has its own again.
    internLogger(2, "INF", "f.cpp", 100, "no time");
    scriptedTimes.push_back(start);
    internLogger(2, "INF", "f.cpp", 101, "time again");

    ASSERT_EQ(appendedLines.size(), times.size() + 2);
    for (size_t i = 0; i < times.size(); ++i) {
        EXPECT_EQ(appendedLines[i], expectedLine(stampOf(times[i]), static_cast<int>(i), "line " + std::to_string(i)))
            << "line " << i;
    }
    EXPECT_EQ(appendedLines[times.size()], expectedLine("", 100, "no time"));
    EXPECT_EQ(appendedLines[times.size() + 1], expectedLine(stampOf(start), 101, "time again"));
}

// Source line numbers as std::to_string writes them, and a message that ends at
// a NUL produced by its own format.
TEST(LogLineFormat, NumbersAndMessageEnds) {
    const std::tm now = localTime(2025, 1, 2, 3, 4, 5);
    const int sourceLines[] = {0, 9, 10, -1, INT_MAX, INT_MIN};
    scriptedTimes.assign(std::size(sourceLines) + 1, now);
    timesRead = 0;
    appendedLines.clear();

    for (const int sourceLine : sourceLines) internLogger(2, "INF", "f.cpp", sourceLine, "at %d", sourceLine);
    internLogger(2, "INF", "f.cpp", 1, "before%cafter", 0);

    ASSERT_EQ(appendedLines.size(), std::size(sourceLines) + 1);
    for (size_t i = 0; i < std::size(sourceLines); ++i) {
        EXPECT_EQ(appendedLines[i],
                  expectedLine(stampOf(now), sourceLines[i], "at " + std::to_string(sourceLines[i])));
    }
    EXPECT_EQ(appendedLines.back(), expectedLine(stampOf(now), 1, "before"));
}

}  // namespace
