// End to end: Tavrin Desktop (here its stand-in) is not running. A command finds nothing
// listening, starts it through the opener, waits the fixed delay, and the retry succeeds.
// Uses the shipped client core with its real platform seams; runs in a private network
// namespace so that the fixed port is ours.

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "nolt_client.h"

namespace fs = std::filesystem;

namespace {

fs::path gWorkDir;
std::string gStandin;

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The messages of the log file (the text after " : "), in order.
std::vector<std::string> LogMessages() {
    std::vector<std::string> messages;
    const fs::path dir = gWorkDir / "Tavrin Desktop";
    if (!fs::exists(dir)) return messages;
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::istringstream lines(ReadFile(entry.path()));
        for (std::string line; std::getline(lines, line);) {
            const auto pos = line.find("] : ");
            if (pos != std::string::npos) messages.push_back(line.substr(pos + 4));
        }
    }
    return messages;
}

void StopStandin() {
    std::ifstream pidFile(gWorkDir / "data" / "standin.pid");
    long pid = 0;
    if (pidFile >> pid && pid > 0) kill(static_cast<pid_t>(pid), SIGTERM);
}

size_t IndexOf(const std::vector<std::string>& messages, const std::string& prefix, size_t from = 0) {
    for (size_t i = from; i < messages.size(); ++i)
        if (messages[i].rfind(prefix, 0) == 0) return i;
    return messages.size();
}

}  // namespace

TEST(SelfStartEndToEnd, CommandStartsTheAppAndTheRetrySucceeds) {
    ListCertificatesResponse response;
    const auto started = std::chrono::steady_clock::now();
    const BRM_STATUS status = NoltNativeClient::ListCertificates(&response);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    StopStandin();

    ASSERT_EQ(status, BRM_STATUS_SUCCESS);
    ASSERT_EQ(response.certificates.size(), 2u);
    EXPECT_EQ(response.certificates[0].keyId, "e2e-a");
    EXPECT_EQ(response.certificates[1].keyId, "e2e-b");
    // The product waits its fixed delay before the one retry.
    EXPECT_GE(elapsed, std::chrono::seconds(4));

    const auto messages = LogMessages();
    const std::vector<std::string> expected = {
        "[sendRequest] Sending command ListCertificates",
        "[SendIpcMessage] Starting. Connecting to 127.0.0.1:36523",
        "[SendIpcMessage] Connection refused (app not running)",
        "[sendWithSelfStart] Attempt to ensure application is started",
        "[EnsureAppStarted] Launching app: ",
        "[EnsureAppStarted] open returned: 0",
        "[sendWithSelfStart] Delay end, retrying",
        "[SendIpcMessage] Starting. Connecting to 127.0.0.1:36523",
        "[SendIpcMessage] Connected. Writing content",
        "[SendIpcMessage] Written content. Starting to read response (blocking operation)",
        "[SendIpcMessage] Full response received (",
        "[sendRequest] Completed.",
        "[ListCertificates] Received 2 certificates",
    };
    size_t at = 0;
    for (const auto& line : expected) {
        const size_t found = IndexOf(messages, line, at);
        ASSERT_LT(found, messages.size()) << "missing, or out of order: " << line;
        at = found + 1;
    }
    const size_t launch = IndexOf(messages, "[EnsureAppStarted] Launching app: ");
    EXPECT_NE(messages[launch].find("' '-b' 'com.quendar.tavrin-desktop' '--args' '--background'"), std::string::npos)
        << messages[launch];
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <tavrin-desktop-standin>\n", argv[0]);
        return 2;
    }
    gStandin = argv[1];
    char pattern[] = "/tmp/tavrin-e2e-XXXXXX";
    if (!mkdtemp(pattern)) return 2;
    gWorkDir = pattern;
    const fs::path data = gWorkDir / "data";
    fs::create_directories(data);
    // Keys are made beforehand so that the started stand-in is listening well within the delay.
    for (const char* key : {"e2e-a", "e2e-b"}) {
        const std::string command = "'" + gStandin + "' --add-key " + key + " --bits 2048 --data-dir '" +
                                    data.string() + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) return 2;
    }
    setenv("TAVRIN_STANDIN_DIR", data.c_str(), 1);
    setenv("TMPDIR", gWorkDir.c_str(), 1);
    const int result = RUN_ALL_TESTS();
    StopStandin();
    std::error_code ignored;
    fs::remove_all(gWorkDir, ignored);
    return result;
}
