// A host that loads and unloads the library again and again: dlopen,
// C_Initialize, a search of 100 listed certificates, C_Finalize, dlclose. The
// token is never destroyed (a host may call in from its exit handlers), so
// C_Finalize must give back everything it holds; what a cycle may keep is
// measured here, with cycles whose search lists nothing, not guessed.
#include <dlfcn.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "fake_desktop.h"
#include "loaded_module.h"
#include "test_pki.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TAVRIN_HEAP_IS_INSTRUMENTED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TAVRIN_HEAP_IS_INSTRUMENTED 1
#endif
#endif

#ifdef TAVRIN_HEAP_IS_INSTRUMENTED
// Every unloaded copy of the library leaves its never-destroyed objects behind
// (the token, the log writer's state, the request id generator), which the leak
// checker reports at exit. Their size per cycle is what the heap test measures
// in the uninstrumented build.
extern "C" const char* __asan_default_options() {
    return "detect_leaks=0";
}
#endif

namespace p11test {
namespace {

constexpr size_t listedCertificates = 100;
constexpr int warmUpCycles = 20;
constexpr int measuredCycles = 200;
// Allocator rounding and bookkeeping that no cycle controls.
constexpr double slackBytesPerCycle = 512;

size_t heapInUse() {
    return mallinfo2().uordblks;
}

// One load of the library with one complete search of `listedCount` objects.
void cycle(size_t listedCount) {
    void* module = dlopen(ModulePath(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList"));
    ASSERT_NE(getFunctionList, nullptr);
    CK_FUNCTION_LIST_PTR p11 = nullptr;
    ASSERT_EQ(getFunctionList(&p11), CKR_OK);
    ASSERT_EQ(p11->C_Initialize(nullptr), CKR_OK);
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    ASSERT_EQ(p11->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_OK);
    ASSERT_EQ(p11->C_FindObjectsInit(session, nullptr, 0), CKR_OK);
    std::vector<CK_OBJECT_HANDLE> found(3 * listedCount + 1);
    CK_ULONG count = 0;
    ASSERT_EQ(p11->C_FindObjects(session, found.data(), static_cast<CK_ULONG>(found.size()), &count), CKR_OK);
    ASSERT_EQ(count, 3 * listedCount);
    ASSERT_EQ(p11->C_FindObjectsFinal(session), CKR_OK);
    ASSERT_EQ(p11->C_Finalize(nullptr), CKR_OK);
    ASSERT_EQ(dlclose(module), 0);
}

// Heap growth per cycle over `measuredCycles` cycles, after a warm-up, while
// Tavrin Desktop lists `listed`.
double growthPerCycle(FakeDesktop& desktop, const std::vector<ListedCertificate>& listed) {
    const std::string reply = FakeDesktop::CertificateListReply(listed);
    desktop.SetHandler([reply](const nlohmann::json&) { return reply; });
    // The heap is read once the fake desktop has answered and closed every
    // exchange: until then its thread may still hold a copy of the last reply.
    for (int i = 0; i < warmUpCycles; ++i) cycle(listed.size());
    EXPECT_TRUE(desktop.WaitUntilConnectionsClosed(std::chrono::seconds(10)));
    const size_t before = heapInUse();
    for (int i = 0; i < measuredCycles; ++i) cycle(listed.size());
    EXPECT_TRUE(desktop.WaitUntilConnectionsClosed(std::chrono::seconds(10)));
    const size_t after = heapInUse();
    return after > before ? static_cast<double>(after - before) / measuredCycles : 0.0;
}

size_t openDescriptorCount() {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                             std::filesystem::directory_iterator()));
}

class LoadCycle : public ::testing::Test {
protected:
    void SetUp() override {
        const Pkey key = GenerateRsaKey(2048);
        const Bytes certificate = MakeCertificate(key, "Cycle", 7);
        for (size_t i = 0; i < listedCertificates; ++i) {
            listed.push_back({"cycle-key-" + std::to_string(i), certificate, "0A" + std::to_string(i)});
        }
        desktop.Start();
    }
    void TearDown() override { desktop.Stop(); }

    FakeDesktop desktop;
    std::vector<ListedCertificate> listed;
};

TEST_F(LoadCycle, FinalizeGivesBackRegistryIndexSessionsAndResults) {
#ifdef TAVRIN_HEAP_IS_INSTRUMENTED
    GTEST_SKIP() << "the sanitizer's allocator does not report the heap in use";
#endif
    // What a cycle keeps when the same exchange lists nothing: the never-destroyed
    // objects of one load. Listing 100 certificates may not add to it.
    const double fixedPerCycle = growthPerCycle(desktop, {});
    const double searchPerCycle = growthPerCycle(desktop, listed);
    RecordProperty("fixed_bytes_per_cycle", std::to_string(fixedPerCycle));
    RecordProperty("search_bytes_per_cycle", std::to_string(searchPerCycle));
    EXPECT_LE(searchPerCycle, fixedPerCycle + slackBytesPerCycle)
        << "a cycle that lists " << listedCertificates << " certificates keeps " << searchPerCycle
        << " bytes, one that lists none keeps " << fixedPerCycle;
}

// Each load writes log lines and talks to Tavrin Desktop; the log writer's kept
// directory and every socket are closed again at unload. Descriptors are counted
// once the fake desktop has closed its side of every exchange, so sockets count too.
TEST_F(LoadCycle, UnloadKeepsNoDescriptor) {
    const std::string reply = FakeDesktop::CertificateListReply(listed);
    desktop.SetHandler([reply](const nlohmann::json&) { return reply; });
    cycle(listed.size());
    ASSERT_TRUE(desktop.WaitUntilConnectionsClosed(std::chrono::seconds(10)));
    const size_t before = openDescriptorCount();
    for (int i = 0; i < warmUpCycles; ++i) cycle(listed.size());
    ASSERT_TRUE(desktop.WaitUntilConnectionsClosed(std::chrono::seconds(10)));
    EXPECT_EQ(openDescriptorCount(), before);
}

// Each load watches the host's forks; once unloaded, no copy of the library may
// be called at a fork any more.
TEST_F(LoadCycle, ForkAfterUnloadingCallsNoUnloadedCopy) {
    const std::string reply = FakeDesktop::CertificateListReply(listed);
    desktop.SetHandler([reply](const nlohmann::json&) { return reply; });
    cycle(listed.size());
    cycle(listed.size());
    const pid_t child = fork();
    if (child == 0) _exit(0);
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace p11test
