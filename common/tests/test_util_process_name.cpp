// Util::GetProcessName on a scripted proc_pidpath: which part of the path it keeps.
#include <gtest/gtest.h>
#include <libproc.h>
#include <unistd.h>

#include <cstring>

#include "util.h"

// Shared between the proc_pidpath replacement and the tests: each test stores the path and result
// to hand back, then reads the pid and buffer size that were asked for.
FakeProcPidPath fakeProcPidPath;

// Stands in for the library's proc_pidpath at link time. It records its arguments and returns the
// scripted result as it is, whatever the length of the copied path.
int proc_pidpath(int pid, void* buffer, uint32_t buffersize) {
    fakeProcPidPath.requestedPid = pid;
    fakeProcPidPath.requestedSize = buffersize;
    // On a zero or negative result nothing is written to the buffer, so those cases check that
    // GetProcessName makes no use of the buffer.
    if (fakeProcPidPath.result > 0 && fakeProcPidPath.path != nullptr) {
        std::strncpy(static_cast<char*>(buffer), fakeProcPidPath.path, buffersize - 1);
    }
    return fakeProcPidPath.result;
}

namespace {

struct NameCase {
    const char* name;
    const char* path;
    int result;
    const char* expected;
};

// Makes gtest print a failing parameter by its case name only.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class GetProcessName : public testing::TestWithParam<NameCase> {};

TEST_P(GetProcessName, KeepsTheTextAfterTheLastSeparator) {
    const NameCase& c = GetParam();
    fakeProcPidPath = FakeProcPidPath{c.path, c.result};
    EXPECT_EQ(Util::GetProcessName(), c.expected);
    EXPECT_EQ(fakeProcPidPath.requestedPid, getpid());
    EXPECT_EQ(fakeProcPidPath.requestedSize, 4096u);
}

// Between them, these cases show that '/' and '\\' both count as separators, that a trailing
// separator leaves an empty name, and that a zero or negative result yields "" even when a path is
// set.
INSTANTIATE_TEST_SUITE_P(
    Cases, GetProcessName,
    testing::Values(NameCase{"PosixPath", "/Applications/Host.app/Contents/MacOS/Host", 41, "Host"},
                    NameCase{"ExtensionKept", "/usr/lib/firefox/firefox-bin.exe", 32, "firefox-bin.exe"},
                    NameCase{"BackslashPath", "C:\\Program Files\\Host\\host.exe", 30, "host.exe"},
                    NameCase{"MixedSeparators", "/opt/a\\b/c\\tool", 15, "tool"},
                    NameCase{"NoSeparator", "standalone", 10, "standalone"},
                    NameCase{"EndsInSlash", "/opt/app/", 9, ""},
                    NameCase{"EndsInBackslash", "C:\\apps\\", 8, ""},
                    NameCase{"NameWithBlanks", "/Applications/My Host", 21, "My Host"},
                    NameCase{"ZeroResult", "/usr/bin/ignored", 0, ""},
                    NameCase{"NegativeResult", "/usr/bin/ignored", -1, ""}),
    [](const testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

}  // namespace
