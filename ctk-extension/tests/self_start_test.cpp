// The self-start road: nothing listens on Tavrin Desktop's port, so the sign
// request starts it through the application opener (here tavrin-open, which
// starts the stand-in), waits 4 seconds and connects once more. Each case runs
// as a program of its own in a network namespace of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>

#include "support/crypto_checks.h"
#include "support/extension_logs.h"
#include "support/standin_process.h"
#include "support/temp_dir.h"
#include "support/test_certificate.h"
#include "token_service.h"

using namespace ctk_test;
using ctk_service::TokenService;

namespace {

// The client logs this warning on each refused connect, so the failing-start case expects it
// twice, once on each side of the wait.
const std::string kRefused = "[WARNING] | Connection refused for 127.0.0.1:36523 (app not running)";

// The result of one sign call: the signature or nothing, the error from the out-parameter, and the
// time taken by the sign call alone.
struct SignOutcome {
  std::optional<PlatformBytes> signature;
  NSErrorRef error;
  std::chrono::steady_clock::duration elapsed;
};

// Builds a fresh service holding one configuration "t" with the certificate under keyId, then
// signs with PKCS#1 v1.5 SHA-256. Only the sign call is timed, so setup does not count toward the
// 4-second bound.
SignOutcome signOnce(const std::string& keyId, const PlatformBytes& certificate, const PlatformBytes& digest) {
  TokenService service;
  service.addCertificateConfiguration("t", keyId, certificate);
  const auto session = service.openSession("t");
  SignOutcome outcome;
  const auto started = std::chrono::steady_clock::now();
  outcome.signature = service.sign(*session, digest, kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA256, &outcome.error);
  outcome.elapsed = std::chrono::steady_clock::now() - started;
  return outcome;
}

}  // namespace

TEST(SelfStart, StartsTavrinDesktopThroughTheOpenerWaitsAndRetries) {
  standin_test::TempDir data;
  // Creates a key named "started" in the data folder before anything else runs, and requires exit
  // code 0.
  ASSERT_EQ(standin_test::RunToEnd(STANDIN_PROGRAM, {"--add-key", "started", "--data-dir", data.Path()},
                                   data.File("add-key.log")),
            0);
  // Overwrites any earlier value, so the process started through the opener reads the same data
  // folder and key.
  setenv("TAVRIN_STANDIN_DIR", data.Path().c_str(), 1);
  const auto certificate = ctk_service::ReadCertificateFile(data.File("started.cert.pem"));
  ASSERT_TRUE(certificate);
  const auto digest = standin_test::Digest("SHA256", "started on demand");

  const SignOutcome outcome = signOnce("started", *certificate, digest);
  // The process that was started writes a pid file; waiting up to a second for it lets the test
  // stop that process itself.
  const auto pid = standin_test::WaitForPidFile(data.Path(), std::chrono::seconds(1));
  // This comes before the assertions, because a failing ASSERT returns and would leave the process
  // running.
  if (pid) standin_test::StopForeignProcess(*pid);

  ASSERT_TRUE(outcome.signature) << (outcome.error ? outcome.error->description() : "");
  EXPECT_TRUE(standin_test::VerifySignature(standin_test::ParseCertificate(*certificate).get(), "SHA256", digest,
                                            *outcome.signature));
  // The call includes the fixed 4-second wait, so a shorter time means the wait did not happen.
  EXPECT_GE(outcome.elapsed, std::chrono::seconds(4));
  // InOrder allows other lines in between: the refusal has to come between Start and the wait, and
  // reading the response only after the retry connected.
  EXPECT_TRUE(InOrder(UnifiedMessages("SocketClient"),
                      {"[DEBUG] | Start", kRefused, "[DEBUG] | Await app start", "[DEBUG] | Retry connect socket",
                       "[DEBUG] | Socket connected", "[DEBUG] | Message sent. Reading response."}));
  const auto util = UnifiedMessages("Util");
  EXPECT_TRUE(InOrder(util, {"[DEBUG] | [runApp] Start",
                             "[DEBUG] | Bundle dir: /Applications/Tavrin Desktop.app/Contents/Library/"
                             "Tavrin CTK Helper.app/Contents/PlugIns/Tavrin CTK Helper Extension.appex",
                             "[DEBUG] | Parent Bundle dir: /Applications/Tavrin Desktop.app",
                             "[DEBUG] | Success app self start"}))
      << ::testing::PrintToString(util);
  // The same lines reach the shared log file.
  EXPECT_TRUE(Contains(LogFileMessages(), "Parent Bundle dir: /Applications/Tavrin Desktop.app"));
}

TEST(SelfStart, WhenTavrinDesktopDoesNotStartTheRequestFailsAfterOneRetry) {
  standin_test::TempDir scratch;
  // The temporary stream writes the text and closes the file at the end of the statement.
  std::ofstream(scratch.File("a-file")) << "not a folder";
  // The stand-in cannot make its data folder below a file, so it never listens.
  setenv("TAVRIN_STANDIN_DIR", scratch.File("a-file/data").c_str(), 1);

  // The request never reaches a listener, so the certificate and the 32-byte digest of threes
  // matter only for getting past the checks made before sending.
  const SignOutcome outcome = signOnce("k", MakeCertificateDer("1"), PlatformBytes(32, 3));
  EXPECT_FALSE(outcome.signature);
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->domain(), TKErrorDomain);
  EXPECT_EQ(outcome.error->code(), -2);
  EXPECT_GE(outcome.elapsed, std::chrono::seconds(4));
  const auto log = UnifiedMessages("SocketClient");
  EXPECT_TRUE(InOrder(log, {kRefused, "[DEBUG] | Await app start", "[DEBUG] | Retry connect socket", kRefused,
                            "[ERROR] | Failed to connect to application endpoint"}))
      << ::testing::PrintToString(log);
  // Exactly one wait: after the second refusal the client gives up instead of starting and waiting
  // again.
  EXPECT_EQ(std::count(log.begin(), log.end(), "[DEBUG] | Await app start"), 1);
  // Paired with code -2, the session's last line names the failed send rather than a check made
  // before sending.
  EXPECT_EQ(UnifiedMessages("tokenSession").back(), "[ERROR] | [tokenSession] SocketClient.sendMessage failed");
}
