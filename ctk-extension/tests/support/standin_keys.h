// The Tavrin Desktop stand-in with RSA keys of 2048 and 3072 bits, running for
// the whole test program (which has the fixed port to itself in its own
// network namespace).
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform_bytes.h"
#include "support/running_standin.h"
#include "support/temp_dir.h"

namespace ctk_test {

struct StandinKey {
  std::string keyId;
  int bits;
};

extern const StandinKey kStandinKeys[2];

class StandinWithKeys : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;
  static PlatformBytes CertificateDer(const std::string& keyId);

 private:
  std::unique_ptr<standin_test::TempDir> dataDir_;
  std::unique_ptr<standin_test::RunningStandin> standin_;
};

}  // namespace ctk_test
