// Signing arguments are checked in a fixed order, before any round trip; every
// refusal leaves a result size of 0 and one ERR line.
#include "ksp_test_support.h"

namespace ksptest {
namespace {

// One refusal case: the three flags choose whether SignHash gets the opened key or 0, the padding
// info or null, and the hash buffer or null; status and message are the expected return code and
// the only log line, at level ERR.
struct SignCase {
    const char* what;
    bool validKey;
    bool withPadding;
    bool withHash;
    DWORD hashLength;
    DWORD flags;
    SECURITY_STATUS status;
    std::string message;
};

// Each row breaks the check expected to fire while also breaking later ones, which pins the order
// down: row one has flags 0 yet expects NTE_INVALID_HANDLE, and the PSS row without padding info
// expects NTE_NOT_SUPPORTED rather than NTE_INVALID_PARAMETER.
TEST(SignArguments, CheckedInOrderBeforeAnyRoundTrip) {
    const KspHandleValue key = OpenKey(u"sign arguments");
    const SignCase table[] = {
        {"no key and bad flags", false, true, true, 32, 0, NTE_INVALID_HANDLE,
         "[KSPSignHash] Missing key value (key is NULL). Exited with NTE_INVALID_HANDLE"},
        {"no padding flag", true, true, true, 32, 0, NTE_BAD_FLAGS,
         "[KSPSignHash] No valid padding was specified. Expected BCRYPT_PAD_PKCS1 or BCRYPT_PAD_PSS. Exited with "
         "NTE_BAD_FLAGS"},
        {"only unknown bits", true, true, true, 32, 0x40 | 0x1, NTE_BAD_FLAGS,
         "[KSPSignHash] No valid padding was specified. Expected BCRYPT_PAD_PKCS1 or BCRYPT_PAD_PSS. Exited with "
         "NTE_BAD_FLAGS"},
        {"PSS", true, true, true, 32, KSP_PAD_PSS, NTE_NOT_SUPPORTED,
         "[KSPSignHash] Padding BCRYPT_PAD_PSS is not supported for signing. Exited with NTE_NOT_SUPPORTED"},
        {"PSS with PKCS1 and no padding info", true, false, true, 32, KSP_PAD_PSS | KSP_PAD_PKCS1, NTE_NOT_SUPPORTED,
         "[KSPSignHash] Padding BCRYPT_PAD_PSS is not supported for signing. Exited with NTE_NOT_SUPPORTED"},
        {"no padding info and no hash length", true, false, true, 0, KSP_PAD_PKCS1, NTE_INVALID_PARAMETER,
         "[KSPSignHash] Missing padding info (pPaddingInfo is NULL). Exited with NTE_INVALID_PARAMETER"},
        {"no hash", true, true, false, 32, KSP_PAD_PKCS1, NTE_INVALID_PARAMETER,
         "[KSPSignHash] Missing hash value (pbHashValue is NULL). Exited with NTE_INVALID_PARAMETER"},
        {"empty hash", true, true, true, 0, KSP_PAD_PKCS1 | 0x40, NTE_INVALID_PARAMETER,
         "[KSPSignHash] Missing hash info (cbHashValue equals 0). Exited with NTE_INVALID_PARAMETER"},
    };
    const Pkcs1PaddingInfo padding{u"SHA256"};
    uint8_t hash[32] = {};
    for (const SignCase& row : table) {
        SCOPED_TRACE(row.what);
        // Made per row so that NewMessages returns only this row's lines.
        ProviderLog log;
        // Starts at 77 so the check below shows that a refusal writes 0 rather than leaving the
        // value alone.
        DWORD size = 77;
        EXPECT_EQ(KeyStorage::SignHash(row.validKey ? key : 0, row.withPadding ? &padding : nullptr,
                                       row.withHash ? hash : nullptr, row.hashLength, nullptr, 0, &size, row.flags),
                  row.status);
        EXPECT_EQ(size, 0u);
        const std::vector<std::pair<std::string, std::string>> expected = {{"ERR", row.message}};
        EXPECT_EQ(log.NewMessages(), expected);
    }
    // No row reached the key's public part: it is still not loaded after all eight refusals.
    EXPECT_FALSE(KspContext::Instance().KeyOf(key)->PublicKey().loaded);
}

}  // namespace
}  // namespace ksptest
