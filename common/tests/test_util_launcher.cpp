// Util::EnsureAppStarted against a recording opener, and the fixed self-start pause.
// This binary's build points the compiled-in opener at a script the tests write,
// in a folder named "dir with space" and under a name holding a quote.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "build_config.h"
#include "self_start_delay.h"
#include "test_logger_support.h"
#include "util.h"

namespace {

namespace fs = std::filesystem;

std::string recordPath() { return std::string(std::getenv("TMPDIR")) + "/opener-arguments.txt"; }

void writeRecordingOpener(int exitCode) {
    fs::create_directories(fs::path(BRM_APP_OPENER).parent_path());
    {
        std::ofstream script(BRM_APP_OPENER, std::ios::trunc);
        script << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << recordPath() << "'\nexit " << exitCode << "\n";
    }
    ASSERT_EQ(chmod(BRM_APP_OPENER, 0755), 0);
}

std::vector<testlog::LogLine> newLogLines() {
    static testlog::LogTail tail(testlog::LogFilePathFor(std::getenv("TMPDIR")));
    return testlog::NewParsedLines(tail);
}

// The opener's path in single quotes, its own quote written as '\''.
std::string quotedOpener() {
    const std::string opener = BRM_APP_OPENER;
    const std::string name = "it's open-app";
    return "'" + opener.substr(0, opener.size() - name.size()) + "it'\\''s open-app'";
}

const std::string expectedCommand = quotedOpener() + " '-b' 'com.quendar.tavrin-desktop' '--args' '--background'";

TEST(EnsureAppStarted, AsksTheOpenerForTheBundleInTheBackgroundAndLogsItsResult) {
    ASSERT_STREQ(BRM_BUNDLE_ID, "com.quendar.tavrin-desktop");
    ASSERT_NE(std::string(BRM_APP_OPENER).find("/dir with space/it's open-app"), std::string::npos);
    writeRecordingOpener(3);
    fs::remove(recordPath());
    newLogLines();

    Util::EnsureAppStarted();

    EXPECT_EQ(testlog::ReadLines(recordPath()),
              (std::vector<std::string>{"-b", "com.quendar.tavrin-desktop", "--args", "--background"}));
    const auto lines = newLogLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, "INF");
    EXPECT_EQ(lines[0].sourceFile, "launcher_mac.cpp");
    EXPECT_EQ(lines[0].message, "[EnsureAppStarted] Launching app: " + expectedCommand);
    EXPECT_EQ(lines[1].level, "INF");
    // system() hands back the opener's wait status unexamined: exit code 3 reads as 768.
    EXPECT_EQ(lines[1].message, "[EnsureAppStarted] open returned: 768");
}

TEST(EnsureAppStarted, MissingOpenerOnlyShowsInTheLoggedResult) {
    fs::remove(BRM_APP_OPENER);
    newLogLines();

    Util::EnsureAppStarted();

    const auto lines = newLogLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].message, "[EnsureAppStarted] Launching app: " + expectedCommand);
    EXPECT_EQ(lines[1].message, "[EnsureAppStarted] open returned: 32512");  // the shell's 127
}

// The pause only waits: it starts nothing and logs nothing.
TEST(SelfStartDelay, WaitsFourSecondsAndDoesNothingElse) {
    writeRecordingOpener(0);
    fs::remove(recordPath());
    newLogLines();

    const auto start = std::chrono::steady_clock::now();
    SelfStartDelay();
    const auto waited = std::chrono::steady_clock::now() - start;

    EXPECT_GE(waited, std::chrono::seconds(4));
    EXPECT_FALSE(fs::exists(recordPath())) << "the opener was called";
    EXPECT_TRUE(newLogLines().empty());
}

}  // namespace

int main(int argc, char** argv) {
    if (testlog::UseFreshTemporaryDirectory().empty()) return 2;
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    if (result == 0) testlog::RemoveTemporaryDirectory();
    return result;
}
