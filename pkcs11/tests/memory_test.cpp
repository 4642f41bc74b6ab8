// Memory exhaustion inside the module: every allocation of the calling thread is
// routed through this program's operator new, which a test makes fail at the
// n-th allocation of one call. Whatever fails, the call returns a code (never an
// exception, never a crash) and the module's state stays consistent.
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "failing_allocations.h"
#include "fake_desktop_fixture.h"
#include "module_log.h"

namespace p11test {
namespace {

// Only the one allocation fails (in the sweeps' children); otherwise every
// allocation from that one on fails.
bool failOnlyOnce = false;

// Runs `call` with allocations failing from the n-th one on, and reports its result.
template <typename Call>
CK_RV withFailureAfter(long n, Call call) {
    failing::FailAllocation(n, failOnlyOnce);
    const CK_RV rv = call();
    failing::FailAllocation(-1);
    return rv;
}

template <typename Call>
long allocationsOf(Call call) {
    failing::ResetAllocationCount();
    call();
    return failing::AllocationCount();
}

using Handles = std::vector<CK_OBJECT_HANDLE>;

// The CKA_ID of an object as text, empty when the handle is invalid.
std::string idOf(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object) {
    Bytes value;
    CK_RV rv = CKR_OK;
    if (!ReadAttribute(session, object, CKA_ID, value, &rv)) return "";
    return std::string(value.begin(), value.end());
}

class MemoryExhaustion : public FakeDesktopTest {};

TEST_F(MemoryExhaustion, OpenSessionReportsHostMemoryAndOpensNothing) {
    CK_SESSION_HANDLE handle = CK_INVALID_HANDLE;
    EXPECT_EQ(withFailureAfter(0, [&] { return P11()->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &handle); }),
              CKR_HOST_MEMORY);
    EXPECT_EQ(handle, CK_INVALID_HANDLE);
    CK_TOKEN_INFO info;
    ASSERT_EQ(P11()->C_GetTokenInfo(0, &info), CKR_OK);
    EXPECT_EQ(info.ulSessionCount, 1u);
}

TEST_F(MemoryExhaustion, FailureInsideSignReportsHostMemoryAndEndsTheOperation) {
    ListAliceAndBob();
    FindAll(session);
    CK_MECHANISM mechanism = {CKM_RSA_PKCS, nullptr, 0};
    ASSERT_EQ(P11()->C_SignInit(session, &mechanism, 3), CKR_OK);
    Bytes input = DigestInfo("sha256", Digest("sha256", ToBytes("memory")));
    Bytes signature(256);
    CK_ULONG length = 256;
    // The first allocation after the size checks is the parsed digest.
    EXPECT_EQ(withFailureAfter(0, [&] {
                  return P11()->C_Sign(session, input.data(), static_cast<CK_ULONG>(input.size()), signature.data(),
                                       &length);
              }),
              CKR_HOST_MEMORY);
    EXPECT_EQ(P11()->C_Sign(session, input.data(), static_cast<CK_ULONG>(input.size()), nullptr, &length),
              CKR_OPERATION_NOT_INITIALIZED);
    EXPECT_EQ(SignOnce(session, 3, input, 256).signRv, CKR_OK);
}

// What a child reports about its call: a wrong result or an inconsistent state,
// an accepted one, an accepted CKR_HOST_MEMORY that the client core reported
// from inside its exchange with Tavrin Desktop, or another accepted
// CKR_HOST_MEMORY.
enum ChildOutcome { Accepted = 0, Wrong = 1, ClientOutOfMemory = 2, HostMemory = 3 };

struct SweepCounts {
    long clientOutOfMemory = 0;
    long hostMemory = 0;
};

// Runs `step` in a child process with the n-th allocation of the calling thread
// failing (only that one), for every n a normal run needs. A crash or
// std::terminate shows as a signal. The fake desktop's thread lives on in this
// process and answers the children. Returns how many children reported each
// accepted CKR_HOST_MEMORY.
template <typename Step>
SweepCounts sweepAllocationFailures(long allocations, Step step) {
    std::vector<std::string> problems;
    SweepCounts counts;
    for (long n = 0; n < allocations; ++n) {
        std::fflush(nullptr);
        const pid_t child = fork();
        if (child < 0) {
            ADD_FAILURE() << "fork failed";
            break;
        }
        if (child == 0) {
            failOnlyOnce = true;
            _exit(step(n));
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (WIFSIGNALED(status)) {
            problems.push_back("allocation " + std::to_string(n) + ": signal " + std::to_string(WTERMSIG(status)));
        } else if (WEXITSTATUS(status) == ClientOutOfMemory) {
            ++counts.clientOutOfMemory;
        } else if (WEXITSTATUS(status) == HostMemory) {
            ++counts.hostMemory;
        } else if (WEXITSTATUS(status) != Accepted) {
            problems.push_back("allocation " + std::to_string(n) + ": wrong result or inconsistent state");
        }
    }
    for (const std::string& problem : problems) ADD_FAILURE() << problem;
    return counts;
}

// Memory running out anywhere in a search is reported as CKR_HOST_MEMORY and
// leaves the registry as the previous search left it, so the host's handles
// keep their objects; the next search with enough memory answers as usual. The
// client core holds no JSON document whose teardown could itself need memory,
// so no failing allocation can end the process. For at least one allocation the
// client itself returned its memory status, or the sweep tested nothing.
TEST_F(MemoryExhaustion, SearchFailingAnywhereKeepsThePreviousRegistry) {
    const TestKeyring& k = TestKeyring::Get();
    const std::vector<ListedCertificate> onlyBob = {{"bob", k.bobCert, ""}};
    ListAliceAndBob();
    ASSERT_EQ(FindAll(session), (Handles{1, 2, 3, 4, 5, 6}));
    // A search that would drop alice; her handles 1 to 3 tell whether it took effect.
    List(onlyBob);
    const long allocations = allocationsOf([&] { FindAll(session); });
    ASSERT_GT(allocations, 10);
    ListAliceAndBob();
    ASSERT_EQ(FindAll(session), (Handles{1, 2, 3, 4, 5, 6}));
    List(onlyBob);

    const SweepCounts counts = sweepAllocationFailures(allocations, [&](long n) {
        const ModuleLog log;
        const CK_RV rv = withFailureAfter(n, [&] { return P11()->C_FindObjectsInit(session, nullptr, 0); });
        CK_OBJECT_HANDLE found[8];
        CK_ULONG count = 0;
        if (rv == CKR_OK) {
            // The search took effect whole.
            if (P11()->C_FindObjects(session, found, 8, &count) != CKR_OK) return Wrong;
            if (P11()->C_FindObjectsFinal(session) != CKR_OK) return Wrong;
            const bool dropped = Handles(found, found + count) == Handles{4, 5, 6} && idOf(session, 3).empty();
            return dropped ? Accepted : Wrong;
        }
        if (rv != CKR_HOST_MEMORY) return Wrong;
        // No search was started, and every handle still names its object.
        if (P11()->C_FindObjects(session, found, 8, &count) != CKR_OPERATION_NOT_INITIALIZED) return Wrong;
        if (idOf(session, 3) != "alice" || idOf(session, 6) != "bob") return Wrong;
        if (FindAll(session) != Handles{4, 5, 6}) return Wrong;
        const bool clientStatus = log.HasLine(
            "WRN", "[refreshCertificates] ListCertificates failed with status 12, keeping the registry as it was");
        return clientStatus ? ClientOutOfMemory : HostMemory;
    });
    EXPECT_GT(counts.clientOutOfMemory, 0);
}

// Memory running out inside the client's exchange is reported as such: only
// CKR_OK or CKR_HOST_MEMORY, and for at least one allocation the client itself
// returned its memory status (logged by C_Sign) after its guard's line.
TEST_F(MemoryExhaustion, SignFailingAnywhereIsHostMemoryAndEndsTheOperation) {
    ListAliceAndBob();
    FindAll(session);
    const Bytes certificate = AttributeOf(session, 1, CKA_VALUE);
    const Bytes digest = Digest("sha256", ToBytes("memory"));
    const Bytes input = DigestInfo("sha256", digest);
    const long allocations = allocationsOf([&] { SignOnce(session, 3, input, 256); });
    ASSERT_GT(allocations, 10);
    const SweepCounts counts = sweepAllocationFailures(allocations, [&](long n) {
        CK_MECHANISM mechanism = {CKM_RSA_PKCS, nullptr, 0};
        if (P11()->C_SignInit(session, &mechanism, 3) != CKR_OK) return Wrong;
        Bytes data = input;
        Bytes signature(256);
        CK_ULONG length = 256;
        const ModuleLog log;
        const CK_RV rv = withFailureAfter(n, [&] {
            return P11()->C_Sign(session, data.data(), static_cast<CK_ULONG>(data.size()), signature.data(), &length);
        });
        if (rv == CKR_OK && !VerifyWithCertificate(certificate, "sha256", digest, signature)) return Wrong;
        if (rv != CKR_OK && rv != CKR_HOST_MEMORY) return Wrong;
        CK_ULONG size = 0;  // the operation has ended either way
        if (P11()->C_Sign(session, data.data(), static_cast<CK_ULONG>(data.size()), nullptr, &size) !=
            CKR_OPERATION_NOT_INITIALIZED) {
            return Wrong;
        }
        if (SignOnce(session, 3, input, 256).signRv != CKR_OK) return Wrong;
        if (rv != CKR_HOST_MEMORY || !log.HasLine("ERR", "[C_Sign] SignHash failed with status 12")) return Accepted;
        const bool guardLogged = log.HasLine("ERR", "[sendRequest] Unexpected exception: 'std::bad_alloc'") ||
                                 log.HasLine("ERR", "[SignHash] Unexpected exception: 'std::bad_alloc'");
        return guardLogged ? ClientOutOfMemory : Wrong;
    });
    EXPECT_GT(counts.clientOutOfMemory, 0);
}

// Memory already exhausted while a host loads the module: loading still
// succeeds, as no exception may leave the module's initialisers, and what could
// not be made then is made by the first calls, once memory is back. A copy of
// the module is loaded in a child, so that its initialisers run afresh.
TEST(MemoryAtLoad, LoadingWithNoMemoryLeftSucceedsAndTheFirstCallsWork) {
    char directory[] = "/tmp/tavrin-load-XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    const std::string copy = std::string(directory) + "/tavrin-p11-copy.so";
    ASSERT_TRUE(std::filesystem::copy_file(ModulePath(), copy));
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        failing::FailAllocation(0, false);
        void* const handle = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
        failing::FailAllocation(-1);
        if (handle == nullptr) _exit(10);
        const auto getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(handle, "C_GetFunctionList"));
        CK_FUNCTION_LIST_PTR p11 = nullptr;
        if (getFunctionList == nullptr || getFunctionList(&p11) != CKR_OK) _exit(11);
        if (p11->C_Initialize(nullptr) != CKR_OK) _exit(12);
        CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
        if (p11->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &session) != CKR_OK) _exit(13);
        _exit(p11->C_Finalize(nullptr) == CKR_OK ? 0 : 14);
    }
    int status = 0;
    waitpid(child, &status, 0);
    std::filesystem::remove_all(directory);
    ASSERT_FALSE(WIFSIGNALED(status)) << "signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace p11test
