// The command client of a library built with self-start turned off: when
// Tavrin Desktop is not running, the command fails at once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/fake_seams.h"
#include "nolt_client.h"
#include "test_logger_support.h"
#include "util.h"

namespace {

// Set in main before any test runs, so the LogTail in the first test opens the log file inside the
// fresh temporary directory.
std::string logFilePath;

TEST(ClientWithoutSelfStart, AppNotRunningGivesUnavailableWithoutStartOrWait) {
    // Every expectation in this file holds only for a build with self-start turned off, so this is
    // checked before anything else.
    ASSERT_FALSE(Util::SelfStartSupported());
    // Created before the command runs, so NewLines returns only the lines the command writes.
    testlog::LogTail tail(logFilePath);
    fake::ResetSeams();
    // Two answers are queued, but only the first is used: the expected status and log line show
    // the client takes it as the app not running, and with no start and no retry the success reply
    // is never requested.
    fake::ScriptTransport({fake::Answer(1), fake::Answer(0, R"({"success":true,"result":{"certificates":[]}})")});
    ListCertificatesResponse response;

    EXPECT_EQ(NoltNativeClient::ListCertificates(&response), BRM_STATUS_APP_UNAVAILABLE);

    // One send, and no start or wait event recorded by the fakes.
    EXPECT_EQ(fake::SeamEvents(), (std::vector<std::string>{"send"}));
    std::vector<std::string> messages;
    for (const auto& raw : tail.NewLines()) {
        testlog::LogLine line;
        ASSERT_TRUE(testlog::ParseLogLine(raw, line)) << raw;
        // Only level and message are compared; the other parsed fields of the log line are
        // ignored.
        messages.push_back(line.level + " " + line.message);
    }
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "DBG [sendRequest] Sending command ListCertificates",
                            "INF [sendWithSelfStart] App not running and self-start not supported",
                        }));
}

TEST(ClientWithoutSelfStart, OtherResultsAreUnchanged) {
    fake::ResetSeams();
    // The first call gets the answer that becomes a transport error and the second gets the
    // success reply, so each status passes through without any attempt to start the app.
    fake::ScriptTransport({fake::Answer(2), fake::Answer(0, R"({"success":true,"result":{"keyId":"k","signature":"AQ=="}})")});
    SignHashResponse response;
    EXPECT_EQ(NoltNativeClient::SignHash("k", "", "sha1", {1}, &response), BRM_STATUS_TRANSPORT_ERROR);
    EXPECT_EQ(NoltNativeClient::SignHash("k", "", "sha1", {1}, &response), BRM_STATUS_SUCCESS);
    EXPECT_EQ(response.signature, (std::vector<uint8_t>{1}));
    // Both counts are unsigned, so a zero sum means neither an app start nor a self-start delay
    // happened in either call.
    EXPECT_EQ(fake::AppStartCount() + fake::SelfStartDelayCount(), 0u);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string directory = testlog::UseFreshTemporaryDirectory();
    if (directory.empty()) return 1;
    logFilePath = testlog::LogFilePathFor(directory, "test_client");
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // The directory is removed whatever the result.
    testlog::RemoveTemporaryDirectory();
    return result;
}
