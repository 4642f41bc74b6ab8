// The provider's logic that never reaches Tavrin Desktop (one case does, to find
// nobody there): status table, blob layout, buffer rule, texts, key names, handles.
#include <cstring>
#include <new>
#include <stdexcept>

#include "cng_edge.h"
#include "ksp_test_support.h"
#include "ksp_util.h"
#include "utf16_text.h"

namespace ksptest {
namespace {

// Each client status maps to a fixed 32-bit CNG code, compared as unsigned. Only status 0 maps to
// 0. Every other code has its top bit set, so as a signed SECURITY_STATUS it is negative.
TEST(StatusTable, EveryClientStatusHasItsCngStatusAndWin32CodesFail) {
    const struct {
        BRM_STATUS client;
        uint32_t cng;
    } table[] = {
        {0, 0x00000000},  {1, 0x80090304}, {2, 0x800700E9}, {3, 0x800700E9}, {5, 0x8007000D},
        {7, 0x80090308},  {8, 0x80070507}, {9, 0x800704C7}, {11, 0x80090008}, {12, 0x8009000E},
    };
    // Collects the provider's log lines; a status that maps must add none.
    ProviderLog log;
    for (const auto& row : table) {
        const SECURITY_STATUS status = GetSecurityStatus(row.client);
        EXPECT_EQ(static_cast<uint32_t>(status), row.cng) << "client status " << row.client;
        // FAILED() is "negative": a failure must never read as success.
        EXPECT_EQ(status < 0, row.client != 0) << "client status " << row.client;
    }
    EXPECT_TRUE(log.NewMessages().empty());
}

// Statuses 4, 6, 10, 13 and -1 have no row in the table, so each becomes NTE_INTERNAL_ERROR with
// exactly one ERR line giving the value in decimal. A fresh log per value means each check sees
// only that call's line.
TEST(StatusTable, UnmappedStatusesAreInternalErrorsWithOneLine) {
    for (const BRM_STATUS unmapped : {4L, 6L, 10L, 13L, -1L}) {
        ProviderLog log;
        EXPECT_EQ(GetSecurityStatus(unmapped), NTE_INTERNAL_ERROR);
        const auto messages = log.NewMessages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].first, "ERR");
        EXPECT_EQ(messages[0].second, "[GetSecurityStatus] Could not map BRM_STATUS: " + std::to_string(unmapped));
    }
}

// Reads a little-endian 32-bit word. The top byte is cast to uint32_t before the 24-bit shift, so
// a byte of 0x80 or more cannot push into the sign of an int.
uint32_t wordAt(const Bytes& blob, size_t offset) {
    return blob[offset] | (blob[offset + 1] << 8) | (blob[offset + 2] << 16) | (static_cast<uint32_t>(blob[offset + 3]) << 24);
}

// Layout: the magic word, bit length 2048 (0x800), exponent length 3, modulus length 256 (0x100),
// then two zero words. The exponent occupies bytes 24–26 and the modulus starts at byte 27, for 24
// + 3 + 256 = 283 bytes.
TEST(PublicKeyBlob, HeaderExponentAndModulusInPlace) {
    ExportKeyResponse response;
    response.rsaPublicExponent = {0x01, 0x00, 0x01};
    for (int i = 0; i < 256; ++i) response.rsaModulus.push_back(static_cast<uint8_t>(0x80 + i));
    uint32_t bits = 0;
    const Bytes blob = KspUtil::EncodePublicKey(response, bits);
    ASSERT_EQ(blob.size(), 283u);
    const Bytes header(blob.begin(), blob.begin() + 27);
    const Bytes expectedHeader = {0x52, 0x53, 0x41, 0x31, 0x00, 0x08, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01,
                                  0x00, 0x00, 0,    0,    0,    0,    0,    0,    0,    0,    0x01, 0x00, 0x01};
    EXPECT_EQ(header, expectedHeader);
    EXPECT_EQ(Bytes(blob.begin() + 27, blob.end()), response.rsaModulus);
    EXPECT_EQ(bits, 2048u);
}

// Bit length is simply modulus bytes × 8, even with a leading zero: 257 × 8 = 2056. An empty
// exponent has length 0, so the modulus, zero byte kept, begins right at byte 24.
TEST(PublicKeyBlob, NothingIsStrippedOrChecked) {
    ExportKeyResponse response;
    response.rsaModulus.assign(257, 0xC3);
    response.rsaModulus[0] = 0x00;
    uint32_t bits = 0;
    const Bytes blob = KspUtil::EncodePublicKey(response, bits);
    EXPECT_EQ(bits, 2056u);
    EXPECT_EQ(wordAt(blob, 4), 2056u);
    EXPECT_EQ(wordAt(blob, 8), 0u);  // empty exponent
    EXPECT_EQ(wordAt(blob, 12), 257u);
    ASSERT_EQ(blob.size(), 24u + 257u);
    EXPECT_EQ(blob[24], 0x00);
}

// The arguments are buffer size, needed size, buffer, then status, and the function returns true
// only when copying should go ahead. A null buffer returns false with success (a size query).
// Exactly 8 of 8 returns true. A 7-byte buffer for 8 bytes returns false with NTE_BUFFER_TOO_SMALL
// and an ERR line.
TEST(BufferRule, SizeQueryExactFitAndShortBuffer) {
    uint8_t buffer[8];
    // The status starts at 1, so the test can see it overwritten even when the result is success.
    SECURITY_STATUS status = 1;
    ProviderLog log;
    EXPECT_FALSE(ValidateBufferSize(0, 8, nullptr, status));
    EXPECT_EQ(status, ERROR_SUCCESS);
    EXPECT_TRUE(log.Logged("DBG", "Null pbOutput. Returning size only: 8"));

    EXPECT_TRUE(ValidateBufferSize(8, 8, buffer, status));
    EXPECT_EQ(status, ERROR_SUCCESS);

    EXPECT_FALSE(ValidateBufferSize(7, 8, buffer, status));
    EXPECT_EQ(status, NTE_BUFFER_TOO_SMALL);
    EXPECT_TRUE(log.Logged("ERR", "[ValidateBufferSize] Value length(8) exceeds buffer size(7). Exited with "
                                  "NTE_BUFFER_TOO_SMALL"));
}

// Null and empty input both give "". The two BMP characters encode to 2 and 3 bytes, and a
// surrogate pair becomes one 4-byte sequence. Each unpaired surrogate, the lone high before 'b'
// and the lone low at the end, becomes U+FFFD, encoded EF BF BD.
TEST(Utf16Text, ConversionToUtf8) {
    EXPECT_EQ(WideToUtf8(nullptr), "");
    EXPECT_EQ(WideToUtf8(u""), "");
    EXPECT_EQ(WideToUtf8(u"demo-rsa2048"), "demo-rsa2048");
    EXPECT_EQ(WideToUtf8(u"pr\u00f8\u540d"), "pr\xc3\xb8\xe5\x90\x8d");
    EXPECT_EQ(WideToUtf8(u"\U0001F600"), "\xf0\x9f\x98\x80");  // a surrogate pair: four bytes
    const char16_t unpaired[] = {u'a', 0xD800, u'b', 0xDC00, 0};
    EXPECT_EQ(WideToUtf8(unpaired), "a\xef\xbf\xbd" "b\xef\xbf\xbd");
}

// A 126-unit name opens and a 127-unit name is refused with NTE_NO_KEY, zeroing the output from
// 77. The refusal adds no key object, and the next ordinary open still adds exactly one.
TEST(KeyNames, LongestNameOpensOneLongerIsRefusedAndChangesNothing) {
    const std::u16string longest(126, u'n');
    const std::u16string tooLong(127, u'n');
    const KspHandleValue provider = OpenProvider();
    KspHandleValue key = 0;
    EXPECT_EQ(KeyStorage::OpenKey(provider, &key, longest.c_str()), ERROR_SUCCESS);
    EXPECT_NE(key, 0u);

    // This count already includes the object made for the longest name.
    const size_t before = KspContext::Instance().KeyCount();
    ProviderLog log;
    key = 77;
    EXPECT_EQ(KeyStorage::OpenKey(provider, &key, tooLong.c_str()), NTE_NO_KEY);
    EXPECT_EQ(key, 0u);
    EXPECT_TRUE(log.Logged("ERR", "[NoltKey::Open] Name length exceeds maximum allowed limit of 256 characters."));
    EXPECT_EQ(KspContext::Instance().KeyCount(), before);

    EXPECT_EQ(KeyStorage::OpenKey(provider, &key, u"opened after a refusal"), ERROR_SUCCESS);
    EXPECT_EQ(KspContext::Instance().KeyCount(), before + 1);
}

// Every open gets its own handle, but an identical name reaches the same key object. Names compare
// with letter case, so the lowercase name makes a second object: three opens, two new objects.
TEST(KeyNames, SameNameSharesOneKeyObjectLetterCaseMakesAnother) {
    const size_t before = KspContext::Instance().KeyCount();
    const KspHandleValue first = OpenKey(u"Shared Name");
    const KspHandleValue second = OpenKey(u"Shared Name");
    const KspHandleValue otherCase = OpenKey(u"shared name");
    EXPECT_NE(first, second);
    EXPECT_EQ(KspContext::Instance().KeyOf(first), KspContext::Instance().KeyOf(second));
    EXPECT_NE(KspContext::Instance().KeyOf(first), KspContext::Instance().KeyOf(otherCase));
    EXPECT_EQ(KspContext::Instance().KeyCount(), before + 2);
}

// An empty name is accepted. Its Name property is only the UTF-16 terminator, two zero bytes.
TEST(KeyNames, EmptyNameOpensWithAnEmptyKeyId) {
    const KspHandleValue key = OpenKey(u"");
    EXPECT_EQ(KspContext::Instance().KeyOf(key)->Name(), "");
    uint8_t name[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    DWORD size = 0;
    EXPECT_EQ(KeyStorage::GetKeyProperty(key, u"Name", name, sizeof name, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(name[0], 0);
    EXPECT_EQ(name[1], 0);
}

// A missing output pointer or name is refused before anything is written, so key keeps 77. The
// handle failures below zero the output instead.
TEST(KeyNames, MissingOutputOrNameIsAnInvalidParameter) {
    const KspHandleValue provider = OpenProvider();
    KspHandleValue key = 77;
    EXPECT_EQ(KeyStorage::OpenKey(provider, nullptr, u"x"), NTE_INVALID_PARAMETER);
    EXPECT_EQ(KeyStorage::OpenKey(provider, &key, nullptr), NTE_INVALID_PARAMETER);
    EXPECT_EQ(key, 77u);
}

// Handle 0, a value never issued, and a key handle passed as a provider handle all fail with
// NTE_INVALID_HANDLE. Freeing 0 succeeds. A second free of the same handle fails, and a freed
// provider can no longer open keys.
TEST(Handles, OnlyLiveRecordsAreAccepted) {
    EXPECT_EQ(KeyStorage::OpenProvider(nullptr), NTE_INVALID_PARAMETER);

    const KspHandleValue provider = OpenProvider();
    const KspHandleValue key = OpenKey(u"handle test");
    const KspHandleValue neverIssued = provider + 8;
    KspHandleValue opened = 77;
    EXPECT_EQ(KeyStorage::OpenKey(0, &opened, u"x"), NTE_INVALID_HANDLE);
    // A failed open still sets the output handle to 0.
    EXPECT_EQ(opened, 0u);
    EXPECT_EQ(KeyStorage::OpenKey(neverIssued, &opened, u"x"), NTE_INVALID_HANDLE);
    EXPECT_EQ(KeyStorage::OpenKey(key, &opened, u"x"), NTE_INVALID_HANDLE);  // a key handle is no provider handle

    // NULL handles free nothing and succeed; a freed one is unknown from then on.
    EXPECT_EQ(KeyStorage::FreeProvider(0), ERROR_SUCCESS);
    EXPECT_EQ(KeyStorage::FreeKey(0), ERROR_SUCCESS);
    EXPECT_EQ(KeyStorage::FreeProvider(provider), ERROR_SUCCESS);
    EXPECT_EQ(KeyStorage::FreeProvider(provider), NTE_INVALID_HANDLE);
    EXPECT_EQ(KeyStorage::OpenKey(provider, &opened, u"x"), NTE_INVALID_HANDLE);

    const size_t keyObjects = KspContext::Instance().KeyCount();
    EXPECT_EQ(KeyStorage::FreeKey(key), ERROR_SUCCESS);
    EXPECT_EQ(KeyStorage::FreeKey(key), NTE_INVALID_HANDLE);
    // Freeing a key handle leaves its key object in the context, so a later open of the same name
    // would reach it again.
    EXPECT_EQ(KspContext::Instance().KeyCount(), keyObjects);  // the key object stays

    // The freed key handle is checked alongside 0 and the never-issued value. Property, export and
    // sign each refuse it and reset the size from 77 to 0.
    for (const KspHandleValue bad : {KspHandleValue(0), key, neverIssued}) {
        DWORD size = 77;
        uint8_t buffer[512];
        EXPECT_EQ(KeyStorage::GetKeyProperty(bad, u"Length", buffer, sizeof buffer, &size), NTE_INVALID_HANDLE);
        EXPECT_EQ(size, 0u);
        size = 77;
        EXPECT_EQ(KeyStorage::ExportKey(bad, u"PUBLICBLOB", buffer, sizeof buffer, &size), NTE_INVALID_HANDLE);
        EXPECT_EQ(size, 0u);
        size = 77;
        const Pkcs1PaddingInfo padding{u"SHA256"};
        EXPECT_EQ(KeyStorage::SignHash(bad, &padding, buffer, 32, buffer, sizeof buffer, &size, KSP_PAD_PKCS1),
                  NTE_INVALID_HANDLE);
        EXPECT_EQ(size, 0u);
    }
}

// A null blob type gives NTE_INVALID_PARAMETER, with the key name in the log line. Types compare
// with letter case, so only PUBLICBLOB and RSAPUBLICBLOB pass. The empty string and "publicblob"
// are refused with NTE_NOT_SUPPORTED.
TEST(ExportKeyArguments, BlobTypeIsCheckedBeforeTheHandle) {
    const KspHandleValue key = OpenKey(u"blob types");
    uint8_t buffer[16];
    DWORD size = 77;
    ProviderLog log;
    EXPECT_EQ(KeyStorage::ExportKey(key, nullptr, buffer, sizeof buffer, &size), NTE_INVALID_PARAMETER);
    EXPECT_EQ(size, 0u);
    EXPECT_TRUE(log.Logged("ERR", "[KSPExportKey] Blob type was not defined (pszBlobType is NULL). Called for key "
                                  "'blob types'. Exited with NTE_INVALID_PARAMETER"));
    for (const char16_t* type : {u"publicblob", u"RSAFULLPRIVATEBLOB", u""}) {
        size = 77;
        EXPECT_EQ(KeyStorage::ExportKey(key, type, buffer, sizeof buffer, &size), NTE_NOT_SUPPORTED);
        EXPECT_EQ(size, 0u);
        EXPECT_TRUE(log.Logged("ERR", "[KSPExportKey] Blob type '" + WideToUtf8(type) +
                                          "' is not supported. The supported types are: 'PUBLICBLOB' and "
                                          "'RSAPUBLICBLOB'. Exited with NTE_NOT_SUPPORTED"));
    }
    // Handle 0 with an unsupported type still gives NTE_NOT_SUPPORTED, showing the type is checked
    // first. A supported type with handle 0 gives NTE_INVALID_HANDLE, even with a null size
    // pointer.
    EXPECT_EQ(KeyStorage::ExportKey(0, u"RSAFULLPRIVATEBLOB", buffer, sizeof buffer, &size), NTE_NOT_SUPPORTED);
    EXPECT_EQ(KeyStorage::ExportKey(0, u"PUBLICBLOB", buffer, sizeof buffer, nullptr), NTE_INVALID_HANDLE);
}

// Nobody listens and the start of Tavrin Desktop fails: the failure reaches the
// caller as a failing status, with no size.
TEST(Unreachable, SigningReportsAFailingStatusAndNoSize) {
    // No fake desktop is running here. The size query fails with 0x800700E9, the code that client
    // statuses 2 and 3 map to, and it is negative. The size drops to 0 and the key's public key
    // stays unloaded.
    const KspHandleValue key = OpenKey(u"nobody answers");
    const Pkcs1PaddingInfo padding{u"SHA256"};
    uint8_t hash[32] = {};
    DWORD size = 77;
    const SECURITY_STATUS status = KeyStorage::SignHash(key, &padding, hash, sizeof hash, nullptr, 0, &size, KSP_PAD_PKCS1);
    EXPECT_EQ(static_cast<uint32_t>(status), 0x800700E9u);
    EXPECT_LT(status, 0);
    EXPECT_EQ(size, 0u);
    EXPECT_FALSE(KspContext::Instance().KeyOf(key)->PublicKey().loaded);
}

// The wrapper turns std::bad_alloc into NTE_NO_MEMORY, with an ERR line naming the entry, and
// turns any other exception into NTE_INTERNAL_ERROR. The size is reset to 0 on either failure.
TEST(CngEdge, ExceptionsBecomeStatusesWithNoSize) {
    DWORD size = 77;
    ProviderLog log;
    EXPECT_EQ(atCngEdge("KSPSignHash", &size, []() -> SECURITY_STATUS { throw std::bad_alloc(); }), NTE_NO_MEMORY);
    EXPECT_EQ(size, 0u);
    EXPECT_TRUE(log.Logged("ERR", "[KSPSignHash] Unexpected failure inside the provider. Exited with NTE_NO_MEMORY"));
    size = 77;
    EXPECT_EQ(atCngEdge("KSPExportKey", &size, []() -> SECURITY_STATUS { throw std::runtime_error("x"); }),
              NTE_INTERNAL_ERROR);
    EXPECT_EQ(size, 0u);
    // With no exception, the wrapped result passes through, and a null size pointer is accepted.
    EXPECT_EQ(atCngEdge("KSPFreeKey", nullptr, [] { return SECURITY_STATUS(ERROR_SUCCESS); }), ERROR_SUCCESS);
}

}  // namespace
}  // namespace ksptest
