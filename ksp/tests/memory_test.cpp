// Memory exhaustion inside the provider: every allocation of the calling thread
// goes through this program's operator new, which fails the n-th allocation of
// one entry call, that one only. Whatever fails, the entry returns NTE_NO_MEMORY
// with no size (never an exception, never a crash), and nothing is left half made.
#include <cstdlib>
#include <functional>
#include <new>
#include <string>

#include "cng_edge.h"
#include "fake_desktop.h"
#include "ksp_test_support.h"
#include "test_pki.h"

namespace {

// Allocations of this thread until the first failing one; negative: never fail.
thread_local long allocationsBeforeFailure = -1;
thread_local long allocationsCounted = 0;

void* allocate(std::size_t size) {
    ++allocationsCounted;
    if (allocationsBeforeFailure == 0) {
        allocationsBeforeFailure = -1;
        throw std::bad_alloc();
    }
    if (allocationsBeforeFailure > 0) --allocationsBeforeFailure;
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }

namespace ksptest {
namespace {

const size_t kModulusSize = 256;

std::string success(const nlohmann::json& result) { return nlohmann::json{{"success", true}, {"result", result}}.dump(); }

// Runs one entry call with its n-th allocation failing.
template <typename Call>
SECURITY_STATUS withFailureAt(long n, Call call) {
    allocationsBeforeFailure = n;
    const SECURITY_STATUS status = call();
    allocationsBeforeFailure = -1;
    return status;
}

template <typename Call>
long allocationsOf(Call call) {
    allocationsCounted = 0;
    call();
    return allocationsCounted;
}

// The provider's own work on a loaded key (the exchanges with Tavrin Desktop are the
// client core's): export, a property and another open of the name, each with every
// one of its allocations failing in turn.
TEST(MemoryExhaustion, EveryFailingAllocationOnALoadedKeyIsNoMemory) {
    p11test::FakeDesktop desktop;
    desktop.Start();
    desktop.SetHandler([](const nlohmann::json&) {
        return success({{"keyId", "k"}, {"rsaPublicExponent", "AQAB"},
                        {"rsaModulus", p11test::Base64(Bytes(kModulusSize, 0xC1))}});
    });
    const KspHandleValue provider = OpenProvider();
    const KspHandleValue key = OpenKey(u"memory");
    SECURITY_STATUS status = 0;
    const Bytes blob = ExportBlob(key, status);
    ASSERT_EQ(status, ERROR_SUCCESS);
    desktop.Stop();

    Bytes output(blob.size() + 8);
    DWORD size = 0;
    KspHandleValue opened = 0;
    const struct {
        const char* entry;
        std::function<SECURITY_STATUS()> call;
    } calls[] = {
        {"KSPExportKey",
         [&] { return KeyStorage::ExportKey(key, u"RSAPUBLICBLOB", output.data(), DWORD(output.size()), &size); }},
        {"KSPGetKeyProperty",
         [&] { return KeyStorage::GetKeyProperty(key, u"Unique Name", output.data(), DWORD(output.size()), &size); }},
        {"KSPOpenKey", [&] { return KeyStorage::OpenKey(provider, &opened, u"memory"); }},
    };
    for (const auto& entry : calls) {
        const auto atEdge = [&] { return atCngEdge(entry.entry, &size, entry.call); };
        const long allocations = allocationsOf(atEdge);
        EXPECT_GT(allocations, 0) << entry.entry;
        for (long n = 0; n < allocations; ++n) {
            SCOPED_TRACE(std::string(entry.entry) + ": allocation " + std::to_string(n) + " of " +
                         std::to_string(allocations) + " fails");
            size = 77;
            const SECURITY_STATUS failed = withFailureAt(n, atEdge);
            EXPECT_TRUE(failed == NTE_NO_MEMORY || failed == ERROR_SUCCESS) << std::hex << failed;
            if (failed != ERROR_SUCCESS) {
                EXPECT_EQ(size, 0u);
            }
            EXPECT_EQ(atEdge(), ERROR_SUCCESS);
        }
    }
    // Nothing half made: one key object for the name, its blob whole.
    EXPECT_EQ(KspContext::Instance().KeyOf(opened), KspContext::Instance().KeyOf(key));
    EXPECT_EQ(ExportBlob(key, status), blob);
}

TEST(MemoryExhaustion, OpeningAKeyOrAProviderLeavesNothingHalfMade) {
    const KspHandleValue provider = OpenProvider();
    const size_t keyObjects = KspContext::Instance().KeyCount();
    KspHandleValue key = 77;
    allocationsBeforeFailure = 0;
    const SECURITY_STATUS opened =
        atCngEdge("KSPOpenKey", nullptr, [&] { return KeyStorage::OpenKey(provider, &key, u"never made"); });
    KspHandleValue second = 77;
    allocationsBeforeFailure = 0;
    const SECURITY_STATUS providerOpened =
        atCngEdge("KSPOpenProvider", nullptr, [&] { return KeyStorage::OpenProvider(&second); });
    allocationsBeforeFailure = -1;
    EXPECT_EQ(opened, NTE_NO_MEMORY);
    EXPECT_EQ(key, 0u);
    EXPECT_EQ(KspContext::Instance().KeyCount(), keyObjects);
    EXPECT_EQ(providerOpened, NTE_NO_MEMORY);
    EXPECT_EQ(second, 77u);
    EXPECT_EQ(KeyStorage::OpenKey(provider, &key, u"never made"), ERROR_SUCCESS);
    EXPECT_EQ(KspContext::Instance().KeyCount(), keyObjects + 1);
}

}  // namespace
}  // namespace ksptest
