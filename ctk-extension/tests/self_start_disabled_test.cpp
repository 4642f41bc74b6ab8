// The extension built with self-start off: a refused connection ends the
// request at once, and runApp only says so.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "socket_client.h"
#include "support/extension_logs.h"
#include "support/failing_allocations.h"
#include "util.h"

using namespace ctk_test;

namespace {

std::size_t openDescriptorCount() {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

}  // namespace

TEST(SelfStartDisabled, RunAppOnlyLogsThatItIsNotSupported) {
  ClearLogs();
  ctk::Util::runApp();
  EXPECT_EQ(UnifiedMessages("Util"), std::vector<std::string>{"[INFO] | App self start not supported"});
}

TEST(SelfStartDisabled, ARefusedConnectionFailsWithoutStartOrWait) {
  ClearLogs();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(ctk::SocketClient().sendMessage("{}"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
  const auto log = UnifiedMessages("SocketClient");
  EXPECT_TRUE(InOrder(log, {"[WARNING] | Connection refused for 127.0.0.1:36523 (app not running)",
                            "[ERROR] | Failed to connect to application endpoint"}))
      << ::testing::PrintToString(log);
  EXPECT_TRUE(UnifiedMessages("Util").empty());
}

// Memory running out at any step of a refused attempt costs the message, never a socket.
TEST(SelfStartDisabled, RunningOutOfMemoryLeavesNoSocketOpen) {
  if (!std::filesystem::exists("/proc/self/fd")) GTEST_SKIP() << "no /proc/self/fd to count descriptors";
  ctk::SocketClient client;
  EXPECT_FALSE(client.sendMessage("{}"));  // everything made once is made
  const std::size_t descriptors = openDescriptorCount();
  bool failureHit = true;
  for (long succeeding = 0; succeeding < 1000 && failureHit; ++succeeding) {
    FailAllocationAfter(succeeding);
    EXPECT_FALSE(client.sendMessage("{}"));
    failureHit = StopFailingAllocations();
    EXPECT_EQ(openDescriptorCount(), descriptors) << "after failing allocation " << succeeding;
  }
  EXPECT_FALSE(failureHit) << "the attempt never got through without a failed allocation";
}
