// Many threads at once: sign requests on one session, and log lines of many
// loggers into the one shared file.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "custom_logger.h"
#include "support/crypto_checks.h"
#include "support/extension_logs.h"
#include "support/standin_keys.h"
#include "token_service.h"

using namespace ctk_test;

// 16 threads times 4 requests give 64 signatures on one session. Each one is verified against the
// certificate's key, so a signature made for another thread's hash would fail.
TEST(Concurrent, SixteenThreadsSignOnOneSessionAndEverySignatureVerifies) {
  const StandinKey& key = kStandinKeys[1];
  ctk_service::TokenService service;
  const PlatformBytes der = StandinWithKeys::CertificateDer(key.keyId);
  service.addCertificateConfiguration("t", key.keyId, der);
  const auto session = service.openSession("t");
  const auto certificate = standin_test::ParseCertificate(der);

  constexpr int kThreads = 16;
  constexpr int kPerThread = 4;
  std::atomic<int> verified{0};
  // One slot per thread, written only by that thread, so no lock is needed; each thread keeps only
  // its last failure.
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // The text names both the thread and the request, so no two requests sign the same digest.
        const auto hash = standin_test::Digest("SHA256", "thread " + std::to_string(t) + " request " + std::to_string(i));
        NSErrorRef error;
        const auto signature = service.sign(*session, hash, kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA256, &error);
        if (!signature) {
          failures[t] = error ? error->description() : "no signature";
        } else if (standin_test::VerifySignature(certificate.get(), "SHA256", hash, *signature)) {
          // Atomic because every thread adds to it.
          ++verified;
        } else {
          failures[t] = "a signature does not verify";
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& failure : failures) EXPECT_EQ(failure, "");
  EXPECT_EQ(verified.load(), kThreads * kPerThread);
}

TEST(Concurrent, LinesOfManyLoggersAndThreadsAreAppendedWholeAndNoneIsLost) {
  ClearLogs();
  constexpr int kThreads = 16;
  // 16 threads times 200 lines give 3200 distinct messages. Odd lines go through each thread's own
  // logger and even lines through the one logger all threads share.
  constexpr int kLines = 200;
  ctk::CustomLogger shared("shared");
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ctk::CustomLogger own("own");
      for (int i = 0; i < kLines; ++i) {
        const std::string message = "t" + std::to_string(t) + " line " + std::to_string(i) + " " + std::string(100, 'x');
        (i % 2 ? own : shared).info(message);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::map<std::string, int> seen;
  for (const auto& message : LogFileMessages()) ++seen[message];
  // Every message is distinct, so 3200 keys each seen once show that no line was lost, split,
  // merged or written twice.
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
  for (const auto& entry : seen) EXPECT_EQ(entry.second, 1) << entry.first;
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Made before any test runs and kept until RUN_ALL_TESTS returns. googletest takes ownership of
  // the environment object added next.
  TemporaryHome home;
  ::testing::AddGlobalTestEnvironment(new StandinWithKeys);
  return RUN_ALL_TESTS();
}
