// Test entry point: gives the process a private temporary directory (so the
// module's log file can be read back) and makes sure a self-start of Tavrin
// Desktop triggered by a test can never succeed unless the test asks for it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    char pattern[] = "/tmp/tavrin-p11-test-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        return 2;
    }
    setenv("TMPDIR", pattern, 1);
    // The opener starts the stand-in with this data directory, which cannot be created.
    setenv("TAVRIN_STANDIN_DIR", "/dev/null/no-standin", 1);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(pattern, ignored);
    return result;
}
