#include "support/standin_keys.h"

#include "support/standin_process.h"
#include "token_service.h"

namespace ctk_test {

const StandinKey kStandinKeys[2] = {{"ctk-rsa2048", 2048}, {"ctk-rsa3072", 3072}};

namespace {
// Set in SetUp and left as it is by TearDown, so the path only names a live directory between the
// two.
std::string gDataDir;
}

void StandinWithKeys::SetUp() {
  dataDir_ = std::make_unique<standin_test::TempDir>();
  gDataDir = dataDir_->Path();
  for (const StandinKey& key : kStandinKeys) {
    // Each key is added by its own run, and every run must exit with 0 before the server is
    // started.
    ASSERT_EQ(standin_test::RunToEnd(STANDIN_PROGRAM,
                                     {"--add-key", key.keyId, "--bits", std::to_string(key.bits), "--serial", "0A1B2C",
                                      "--data-dir", gDataDir},
                                     dataDir_->File("add-key.log")),
              0);
  }
  standin_ = std::make_unique<standin_test::RunningStandin>(std::vector<std::string>{"--data-dir", gDataDir}, gDataDir,
                                                            dataDir_->File("standin.log"));
  // The server log is attached to the failure, so a start-up problem shows in the test output.
  ASSERT_TRUE(standin_->Ready()) << standin_test::ReadFile(dataDir_->File("standin.log"));
}

void StandinWithKeys::TearDown() {
  // SetUp can stop at a failed assertion before the server exists, so the server is only stopped
  // when it was made.
  if (standin_) {
    EXPECT_EQ(standin_->Stop(), 0);
  }
  // The server is released before its data directory, so it never outlives the files it serves.
  standin_.reset();
  dataDir_.reset();
}

PlatformBytes StandinWithKeys::CertificateDer(const std::string& keyId) {
  // A missing or unreadable certificate file gives empty bytes rather than an error, and callers
  // test for emptiness.
  return ctk_service::ReadCertificateFile(gDataDir + "/" + keyId + ".cert.pem").value_or(PlatformBytes{});
}

}  // namespace ctk_test
