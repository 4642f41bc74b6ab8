// Every test program of the extension logs into a group container under a
// temporary HOME of its own.
#include <gtest/gtest.h>

#include "support/extension_logs.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ctk_test::TemporaryHome home;
  return RUN_ALL_TESTS();
}
