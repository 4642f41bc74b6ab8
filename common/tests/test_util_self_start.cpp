// Util::SelfStartSupported for one compiled-in flag; the build makes one binary per flag value.
#include <gtest/gtest.h>

#include "build_config.h"
#include "util.h"

TEST(SelfStartSupported, FollowsTheCompiledInFlag) {
    EXPECT_EQ(Util::SelfStartSupported(), TAVRIN_TEST_EXPECTED_SELF_START) << "flag: " << BRM_SELF_START;
}
