// The extension built with self-start off: a refused connection ends the
// request at once, and runApp only says so.
#include <gtest/gtest.h>

#include <chrono>

#include "socket_client.h"
#include "support/extension_logs.h"
#include "util.h"

using namespace ctk_test;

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
