// Property answers of the provider and of a key: names, values, sizes in UTF-16
// and DWORDs, the two-call rule and the refusals.
#include <cstring>

#include "ksp_test_support.h"

namespace ksptest {
namespace {

// Copies the text's UTF-16 units plus the terminator as raw bytes in host order, 2 per unit, so
// u"RSA" becomes 8 bytes.
Bytes utf16Bytes(const std::u16string& text) {
    Bytes bytes((text.size() + 1) * 2, 0);
    std::memcpy(bytes.data(), text.c_str(), bytes.size());
    return bytes;
}

// Encodes the value as 4 bytes, little-endian: 2048 becomes 00 08 00 00.
Bytes wordBytes(uint32_t value) { return {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)}; }

// One expected answer. For a refusal the value is empty, so the expected size is 0.
struct PropertyCase {
    bool ofKey;
    std::string name;
    SECURITY_STATUS status;
    Bytes value;  // the whole answer when status is 0
};

// Sends the row to the key or the provider by ofKey; a provider query ignores the key handle.
SECURITY_STATUS query(const PropertyCase& row, KspHandleValue key, uint8_t* buffer, DWORD size, DWORD* result) {
    const std::u16string name = U16(row.name);
    return row.ofKey ? KeyStorage::GetKeyProperty(key, name.c_str(), buffer, size, result)
                     : KeyStorage::GetProviderProperty(name.c_str(), buffer, size, result);
}

// Each row is asked first with no buffer: success reports the answer's size, and a refusal reports
// 0. A 63-character name only reaches NTE_NOT_SUPPORTED, while 64 characters is an invalid
// parameter on both objects. No desktop runs, so Length is 2048 before any fetch.
TEST(Properties, EveryNameWithItsAnswerAndSize) {
    const std::u16string keyName = u"Property Key \u00e9";
    const KspHandleValue key = OpenKey(keyName);
    const PropertyCase table[] = {
        {true, "Algorithm Name", 0, utf16Bytes(u"RSA")},
        {true, "Algorithm Group", 0, utf16Bytes(u"RSA")},
        {true, "Export Policy", 0, wordBytes(0)},
        {true, "Key Type", 0, wordBytes(0)},
        {true, "Length", 0, wordBytes(2048)},           // not fetched yet
        {true, "PublicKeyLength", 0, wordBytes(2048)},
        {true, "Name", 0, utf16Bytes(keyName)},
        {true, "Unique Name", 0, utf16Bytes(keyName)},
        {false, "Name", 0, utf16Bytes(u"Tavrin Key Storage Provider")},
        {false, "Impl Type", 0, wordBytes(1)},
        {false, "Max Name Length", 0, wordBytes(256)},
        {false, "Version", 0, wordBytes(9)},
        {true, "name", NTE_NOT_SUPPORTED, {}},          // letter case counts
        {true, "Impl Type", NTE_NOT_SUPPORTED, {}},     // asked of the wrong object
        {false, "Length", NTE_NOT_SUPPORTED, {}},
        {true, "", NTE_NOT_SUPPORTED, {}},
        {false, std::string(63, 'p'), NTE_NOT_SUPPORTED, {}},
        {false, std::string(64, 'p'), NTE_INVALID_PARAMETER, {}},
        {true, std::string(64, 'p'), NTE_INVALID_PARAMETER, {}},
    };
    for (const PropertyCase& row : table) {
        SCOPED_TRACE((row.ofKey ? "key property " : "provider property ") + row.name);
        DWORD size = 77;
        EXPECT_EQ(query(row, key, nullptr, 0, &size), row.status);
        EXPECT_EQ(size, row.value.size());
        if (row.status != ERROR_SUCCESS) continue;
        // A buffer larger than the answer: the answer, then zero bytes.
        Bytes buffer(row.value.size() + 6, 0xAA);
        size = 77;
        EXPECT_EQ(query(row, key, buffer.data(), static_cast<DWORD>(buffer.size()), &size), ERROR_SUCCESS);
        EXPECT_EQ(size, row.value.size());
        Bytes expected = row.value;
        expected.resize(buffer.size(), 0);
        EXPECT_EQ(buffer, expected);
    }
    // The provider name is 27 characters plus the terminator: 28 units, 56 bytes.
    EXPECT_EQ(utf16Bytes(u"Tavrin Key Storage Provider").size(), 56u);
}

// A short buffer gives NTE_BUFFER_TOO_SMALL and reports the size needed: 8 for u"RSA" and 4 for a
// DWORD. All 7 bytes of the buffer are zeroed rather than partly filled.
TEST(Properties, ShortBuffersKeepTheNeededSizeAndAreZeroed) {
    const KspHandleValue key = OpenKey(u"short buffers");
    uint8_t buffer[7];
    std::memset(buffer, 0xAA, sizeof buffer);
    DWORD size = 0;
    EXPECT_EQ(KeyStorage::GetKeyProperty(key, u"Algorithm Name", buffer, 7, &size), NTE_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(Bytes(buffer, buffer + 7), Bytes(7, 0));

    EXPECT_EQ(KeyStorage::GetKeyProperty(key, u"Length", buffer, 3, &size), NTE_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(KeyStorage::GetProviderProperty(u"Version", buffer, 3, &size), NTE_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 4u);
}

// The property has a resolver, but it yields no value. The result is NTE_NOT_SUPPORTED with size
// 0, the buffer is zeroed, and a DBG line is logged.
TEST(Properties, EphemeralFlagHasNoValueButZeroesTheBuffer) {
    const KspHandleValue key = OpenKey(u"ephemeral");
    uint8_t buffer[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    DWORD size = 77;
    ProviderLog log;
    EXPECT_EQ(KeyStorage::GetKeyProperty(key, u"CLR IsEphemeral", buffer, sizeof buffer, &size), NTE_NOT_SUPPORTED);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(Bytes(buffer, buffer + 4), Bytes(4, 0));
    EXPECT_TRUE(log.Logged("DBG", "[getProperty] The CLR IsEphemeral property was validated and a resolver was "
                                  "found. The resolver will then be used."));
}

// A null key property name is refused with the size left at 77. Of the six refusals only four log
// a line: the provider's null name and null size pointer refusals add none.
TEST(Properties, RefusalsLogTheirLines) {
    const KspHandleValue key = OpenKey(u"refusals");
    DWORD size = 77;
    ProviderLog log;
    EXPECT_EQ(KeyStorage::GetKeyProperty(key, nullptr, nullptr, 0, &size), NTE_INVALID_PARAMETER);
    EXPECT_EQ(size, 77u);
    EXPECT_EQ(KeyStorage::GetKeyProperty(key, u"Length", nullptr, 0, nullptr), NTE_INVALID_PARAMETER);
    EXPECT_EQ(KeyStorage::GetProviderProperty(nullptr, nullptr, 0, &size), NTE_INVALID_PARAMETER);
    EXPECT_EQ(KeyStorage::GetProviderProperty(u"Name", nullptr, 0, nullptr), NTE_INVALID_PARAMETER);
    const std::u16string longName(64, u'p');
    EXPECT_EQ(KeyStorage::GetProviderProperty(longName.c_str(), nullptr, 0, &size), NTE_INVALID_PARAMETER);
    EXPECT_EQ(KeyStorage::GetProviderProperty(u"Nope", nullptr, 0, &size), NTE_NOT_SUPPORTED);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"ERR", "[KSPGetKeyProperty] Missing property value (pszProperty is NULL). Exited with NTE_INVALID_PARAMETER"},
        {"ERR", "[KSPGetKeyProperty] Invalid output pointer (pcbResult is NULL). Called for property Length. "
                "Exited with NTE_INVALID_PARAMETER"},
        {"ERR", "[getProperty] Property length '" + std::string(64, 'p') +
                    "' exceeds maximum allowed limit of 64 characters. Exited with NTE_INVALID_PARAMETER"},
        {"ERR", "[getProperty] No resolver for requested property: 'Nope'. Exited with NTE_NOT_SUPPORTED"},
    };
    EXPECT_EQ(log.NewMessages(), expected);
}

}  // namespace
}  // namespace ksptest
