// Memory exhaustion inside the provider: every allocation of the calling thread
// goes through this program's operator new, which fails the n-th allocation of
// one entry call, that one only. Whatever fails, the entry returns NTE_NO_MEMORY
// with no size (never an exception, never a crash), and nothing is left half made.
#include <functional>
#include <string>

#include "cng_edge.h"
#include "failing_allocations.h"
#include "fake_desktop.h"
#include "ksp_test_support.h"
#include "test_pki.h"

namespace ksptest {
namespace {

const size_t kModulusSize = 256;

std::string success(const nlohmann::json& result) { return nlohmann::json{{"success", true}, {"result", result}}.dump(); }

// Runs one entry call with its n-th allocation failing.
template <typename Call>
SECURITY_STATUS withFailureAt(long n, Call call) {
    failing::FailAllocation(n);
    const SECURITY_STATUS status = call();
    failing::FailAllocation(-1);
    return status;
}

template <typename Call>
long allocationsOf(Call call) {
    failing::ResetAllocationCount();
    call();
    return failing::AllocationCount();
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

// Export and sign of a key whose public key is not loaded yet, so that each call
// exchanges with Tavrin Desktop (the sign twice: export, then sign), with every
// allocation of the call failing in turn, on a fresh key each time. Memory running
// out inside the client's exchange ends as NTE_NO_MEMORY as well, returned by the
// entry itself, and that must happen for at least one allocation of each call.
TEST(MemoryExhaustion, EveryFailingAllocationOfAnExchangeWithTavrinDesktopIsNoMemory) {
    const Bytes signatureBytes(kModulusSize, 0x5A);
    p11test::FakeDesktop desktop;
    desktop.Start();
    desktop.SetHandler([&](const nlohmann::json& request) {
        if (request.value("command", "") == "SignHash") {
            return success({{"keyId", "k"}, {"signature", p11test::Base64(signatureBytes)}});
        }
        return success({{"keyId", "k"}, {"rsaPublicExponent", "AQAB"},
                        {"rsaModulus", p11test::Base64(Bytes(kModulusSize, 0xC1))}});
    });
    OpenProvider();
    SECURITY_STATUS status = 0;
    const Bytes blob = ExportBlob(OpenKey(u"exchange reference"), status);
    ASSERT_EQ(status, ERROR_SUCCESS);

    const Bytes digest(32, 0x11);
    const Pkcs1PaddingInfo padding{u"SHA256"};
    Bytes output(kModulusSize + blob.size());
    DWORD size = 0;
    const struct {
        const char* entry;
        std::function<SECURITY_STATUS(KspHandleValue)> call;
        Bytes expected;
    } calls[] = {
        {"KSPExportKey",
         [&](KspHandleValue key) {
             return KeyStorage::ExportKey(key, u"RSAPUBLICBLOB", output.data(), DWORD(output.size()), &size);
         },
         blob},
        {"KSPSignHash",
         [&](KspHandleValue key) {
             return KeyStorage::SignHash(key, &padding, digest.data(), DWORD(digest.size()), output.data(),
                                         DWORD(output.size()), &size, KSP_PAD_PKCS1);
         },
         signatureBytes},
    };
    long freshKeys = 0;
    for (const auto& entry : calls) {
        bool returned = false;  // the entry returned by itself, nothing was thrown past it
        const auto freshKey = [&] { return OpenKey(U16("exchange " + std::to_string(++freshKeys))); };
        const auto atEdge = [&](KspHandleValue key) {
            returned = false;
            return atCngEdge(entry.entry, &size, [&] {
                const SECURITY_STATUS result = entry.call(key);
                returned = true;
                return result;
            });
        };
        const KspHandleValue counted = freshKey();
        const long allocations = allocationsOf([&] { atEdge(counted); });
        ASSERT_GT(allocations, 10) << entry.entry;
        long translated = 0;
        for (long n = 0; n < allocations; ++n) {
            SCOPED_TRACE(std::string(entry.entry) + ": allocation " + std::to_string(n) + " of " +
                         std::to_string(allocations) + " fails");
            const KspHandleValue key = freshKey();
            size = 77;
            const SECURITY_STATUS failed = withFailureAt(n, [&] { return atEdge(key); });
            if (failed == ERROR_SUCCESS) {
                EXPECT_EQ(Bytes(output.begin(), output.begin() + size), entry.expected);
                continue;
            }
            EXPECT_EQ(failed, NTE_NO_MEMORY) << std::hex << failed;
            EXPECT_EQ(size, 0u);
            if (returned && failed == NTE_NO_MEMORY) ++translated;
            // Nothing half made: the same key now does the whole call.
            EXPECT_EQ(atEdge(key), ERROR_SUCCESS);
            EXPECT_EQ(Bytes(output.begin(), output.begin() + size), entry.expected);
        }
        EXPECT_GT(translated, 0) << entry.entry;
    }
}

TEST(MemoryExhaustion, OpeningAKeyOrAProviderLeavesNothingHalfMade) {
    const KspHandleValue provider = OpenProvider();
    const size_t keyObjects = KspContext::Instance().KeyCount();
    KspHandleValue key = 77;
    failing::FailAllocation(0);
    const SECURITY_STATUS opened =
        atCngEdge("KSPOpenKey", nullptr, [&] { return KeyStorage::OpenKey(provider, &key, u"never made"); });
    KspHandleValue second = 77;
    failing::FailAllocation(0);
    const SECURITY_STATUS providerOpened =
        atCngEdge("KSPOpenProvider", nullptr, [&] { return KeyStorage::OpenProvider(&second); });
    failing::FailAllocation(-1);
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
