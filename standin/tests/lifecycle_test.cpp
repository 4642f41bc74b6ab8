// Starting and stopping the stand-in: data directory, demo set, pid file,
// signals, --add-key, and the opener that starts it detached.

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "support/protocol_client.h"
#include "support/running_standin.h"
#include "support/standin_process.h"
#include "support/temp_dir.h"

using namespace standin_test;
using nlohmann::json;

namespace {

json listCertificates() { return Command("ListCertificates", json::object()); }

// Polls every 20 ms for up to 500 tries, about ten seconds, because the stopped process removes
// its pid file on its own schedule.
bool waitUntilGone(const std::string& path) {
  for (int i = 0; i < 500; ++i) {
    if (!PathExists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(StandinLifecycle, DemoSetPidFileAndGracefulStop) {
  TempDir home;
  const std::string dataDir = home.File("from-env");
  json firstListing;
  {
    RunningStandin standin({"--background"}, dataDir, home.File("standin.log"),
                           {"TAVRIN_STANDIN_DIR=" + dataDir});
    ASSERT_TRUE(standin.Ready()) << ReadFile(home.File("standin.log"));
    firstListing = listCertificates();
    ASSERT_EQ(firstListing["success"], true);

    struct stat info {};
    ASSERT_EQ(stat((dataDir + "/demo-rsa2048.key.pem").c_str(), &info), 0);
    // Masks the group and other permission bits, which must both be zero.
    EXPECT_EQ(info.st_mode & 077, 0u) << "private keys are readable by their owner only";
    EXPECT_EQ(ReadFile(dataDir + "/demo-rsa2048.serial"), "0A1B2C\n");
    EXPECT_FALSE(PathExists(dataDir + "/demo-rsa3072.serial"));
    EXPECT_TRUE(PathExists(dataDir + "/demo-rsa3072.cert.pem"));

    // SIGTERM must end the process with status 0; the checks after this block show that the stop
    // also removed the pid file.
    EXPECT_EQ(standin.Stop(SIGTERM), 0);
  }
  EXPECT_FALSE(PathExists(dataDir + "/standin.pid"));
  // {} is a complete JSON text that any listener would answer, so a failed exchange shows that the
  // port is closed.
  EXPECT_FALSE(Exchange("{}")) << "nothing listens after the stop";

  // A second start keeps the keys it finds; SIGINT stops it as well.
  RunningStandin again({"--data-dir", dataDir}, dataDir, home.File("standin.log"));
  ASSERT_TRUE(again.Ready());
  // Identical listings show that the second start reused the existing keys, because RunServer
  // generates the demo set only when the store holds no key.
  EXPECT_EQ(listCertificates()["result"], firstListing["result"]);
  EXPECT_EQ(again.Stop(SIGINT), 0);
  EXPECT_FALSE(PathExists(dataDir + "/standin.pid"));
}

// A stop right after the last reply must not outrun the connection threads:
// a thread that had not yet ended when the process left kept its OpenSSL
// thread state, which the leak check at exit reported (exit status 1).
TEST(StandinLifecycle, StopRightAfterManyConnectionsExitsCleanly) {
  TempDir dataDir;
  // Twenty rounds of start, 16 concurrent requests and an immediate stop make a race between
  // thread exit and process exit likely to appear at least once.
  for (int round = 0; round < 20; ++round) {
    RunningStandin standin({"--data-dir", dataDir.Path()}, dataDir.Path(),
                           dataDir.File("standin.log"));
    ASSERT_TRUE(standin.Ready()) << ReadFile(dataDir.File("standin.log"));
    std::vector<std::thread> clients;
    std::atomic<int> answered{0};
    for (int i = 0; i < 16; ++i) {
      clients.emplace_back([&answered] {
        if (listCertificates()["success"] == true) ++answered;
      });
    }
    // Every client has its reply before the signal, so any connection thread still alive at the
    // stop has answered but not yet ended.
    for (std::thread& client : clients) client.join();
    EXPECT_EQ(answered.load(), 16);
    ASSERT_EQ(standin.Stop(SIGTERM), 0) << "round " << round << ":\n"
                                        << ReadFile(dataDir.File("standin.log"));
  }
}

TEST(StandinLifecycle, SecondInstanceOnABusyPortFailsAndLeavesThePidFile) {
  TempDir dataDir;
  RunningStandin first({"--data-dir", dataDir.Path()}, dataDir.Path(), dataDir.File("first.log"));
  ASSERT_TRUE(first.Ready());
  // RunServer returns status 1 when Listen cannot bind the port that the first instance holds.
  EXPECT_EQ(RunToEnd(STANDIN_PROGRAM, {"--data-dir", dataDir.Path()}, dataDir.File("second.log")),
            1);
  // The second instance failed before writing a pid file, so the file still names the first
  // instance.
  EXPECT_EQ(ReadFile(dataDir.File("standin.pid")), std::to_string(first.Pid()) + "\n");
  EXPECT_EQ(listCertificates()["success"], true);
}

TEST(StandinLifecycle, AddKeyUsesTheHomeDefaultAndRejectsBadArguments) {
  TempDir home;
  const std::string log = home.File("add-key.log");
  // The directory variable is set but empty, so the default under HOME applies.
  const std::vector<std::string> environment{"HOME=" + home.Path(), "TAVRIN_STANDIN_DIR="};
  ASSERT_EQ(RunToEnd(STANDIN_PROGRAM, {"--add-key", "k1", "--bits", "1024"}, log, environment), 0)
      << ReadFile(log);
  EXPECT_TRUE(PathExists(home.Path() + "/.tavrin-desktop-standin/k1.cert.pem"));
  EXPECT_TRUE(PathExists(home.Path() + "/.tavrin-desktop-standin/k1.key.pem"));
  EXPECT_FALSE(PathExists(home.Path() + "/.tavrin-desktop-standin/k1.serial"));

  // A key id with a path component must fail with status 1, and the check below confirms it wrote
  // nothing outside the directory; status 2 is a value that neither RunServer nor RunAddKey
  // returns.
  EXPECT_EQ(RunToEnd(STANDIN_PROGRAM, {"--add-key", "../k2"}, log, environment), 1);
  EXPECT_EQ(RunToEnd(STANDIN_PROGRAM, {"--ec"}, log, environment), 2);
  EXPECT_EQ(RunToEnd(STANDIN_PROGRAM, {"--add-key", "k3", "--bits", "12"}, log, environment), 2);
  EXPECT_EQ(RunToEnd(STANDIN_PROGRAM, {"--port", "0"}, log, environment), 2);
  EXPECT_FALSE(PathExists(home.Path() + "/k2.key.pem"));
}

pid_t parentOf(pid_t process) {
  const std::string stat = ReadFile("/proc/" + std::to_string(process) + "/stat");
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  // The command name in parentheses may itself contain spaces, so parsing starts at the last ')'.
  // What follows is ") S <ppid>" with a one-letter state, which puts the ppid four characters on.
  return static_cast<pid_t>(std::stol(stat.substr(close + 4)));  // ") S <ppid>"
}

TEST(TavrinOpen, StartsTheStandinDetachedAndReturns) {
  TempDir home;
  const std::string dataDir = home.File("data");
  const std::string log = home.File("opener.log");
  ASSERT_EQ(RunToEnd(OPENER_PROGRAM, {"-b", TAVRIN_BUNDLE_ID, "--args", "--background"}, log,
                     {"TAVRIN_STANDIN_DIR=" + dataDir}),
            0)
      << ReadFile(log);
  const std::optional<pid_t> standin = WaitForPidFile(dataDir);
  ASSERT_TRUE(standin) << ReadFile(dataDir + "/standin.log");
  struct StopOnExit {  // the stand-in is not our child: never leave it running
    pid_t pid;
    ~StopOnExit() { StopForeignProcess(pid); }
  } stopOnExit{*standin};
  EXPECT_NE(getsid(*standin), getsid(0)) << "runs in a session of its own";
  EXPECT_NE(parentOf(*standin), getpid());
  // The two certificates are the demo set generated into the fresh directory.
  EXPECT_EQ(listCertificates()["result"]["certificates"].size(), 2u);
  EXPECT_NE(ReadFile(dataDir + "/standin.log").find("listening on 127.0.0.1:36523"),
            std::string::npos);
  EXPECT_NE(ReadFile("/proc/" + std::to_string(*standin) + "/cmdline").find("--background"),
            std::string::npos);

  ASSERT_TRUE(StopForeignProcess(*standin));
  EXPECT_TRUE(waitUntilGone(dataDir + "/standin.pid"));
}

TEST(TavrinOpen, RefusesAnUnknownBundleIdentifier) {
  TempDir home;
  const std::string log = home.File("opener.log");
  EXPECT_EQ(RunToEnd(OPENER_PROGRAM, {"-b", "com.example.other", "--args", "--background"}, log,
                     {"TAVRIN_STANDIN_DIR=" + home.File("data")}),
            1);
  EXPECT_NE(ReadFile(log).find("Unable to find application"), std::string::npos) << ReadFile(log);
  EXPECT_FALSE(PathExists(home.File("data"))) << "nothing was started";
  EXPECT_EQ(RunToEnd(OPENER_PROGRAM, {"--bundle"}, log), 1);
}

}  // namespace
