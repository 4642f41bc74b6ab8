/*
 * Sets up a private temporary folder for a host program and finalises the module from an exit
 * handler, turning a failed C_Finalize into exit status 1. UsePrivateTemporaryDirectory has to run
 * first so that FinalizeAtExit has a folder to remove.
 */
#include "exit_host.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "loaded_module.h"

namespace p11test {
namespace {

std::string privateTemporaryDirectory;

}  // namespace

bool UsePrivateTemporaryDirectory() {
    char pattern[] = "/tmp/tavrin-p11-exit-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        return false;
    }
    privateTemporaryDirectory = pattern;
    setenv("TMPDIR", pattern, 1);  // the module's log file goes there
    setenv("TAVRIN_STANDIN_DIR", "/dev/null/no-standin", 1);
    return true;
}

void FinalizeAtExit() {
    const CK_RV rv = P11()->C_Finalize(nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(privateTemporaryDirectory, ignored);
    if (rv != CKR_OK) {
        std::fprintf(stderr, "C_Finalize at exit returned 0x%lX\n", static_cast<unsigned long>(rv));
        // Unlike exit, _Exit may be called from inside an exit handler; it runs no further
        // handlers and ends the process with status 1 at once.
        std::_Exit(1);
    }
    std::printf("C_Finalize at exit returned CKR_OK\n");
}

}  // namespace p11test
