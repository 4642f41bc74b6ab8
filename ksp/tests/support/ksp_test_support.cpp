/*
 * Implements the test helpers: KeyStorage's provider, key, export and property calls are wrapped
 * so that any failure marks the test failed, and the provider's log file is read through a tail
 * that yields only lines written since it was last read.
 */
#include "ksp_test_support.h"

#include <cstdlib>

namespace ksptest {

// Each char becomes one UTF-16 unit unchanged.
std::u16string U16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

KspHandleValue OpenProvider() {
    KspHandleValue provider = 0;
    EXPECT_EQ(KeyStorage::OpenProvider(&provider), ERROR_SUCCESS);
    EXPECT_NE(provider, 0u);
    return provider;
}

KspHandleValue OpenKey(const std::u16string& name) {
    KspHandleValue key = 0;
    // Opens a new provider handle on every call.
    EXPECT_EQ(KeyStorage::OpenKey(OpenProvider(), &key, name.c_str()), ERROR_SUCCESS);
    EXPECT_NE(key, 0u);
    return key;
}

// status ends at 0 on success, or at the code of whichever call failed; the blob is cut to the
// size the second call reports.
Bytes ExportBlob(KspHandleValue key, SECURITY_STATUS& status) {
    DWORD size = 0;
    status = KeyStorage::ExportKey(key, u"RSAPUBLICBLOB", nullptr, 0, &size);
    if (status != ERROR_SUCCESS) return {};
    Bytes blob(size);
    status = KeyStorage::ExportKey(key, u"RSAPUBLICBLOB", blob.data(), size, &size);
    blob.resize(size);
    return blob;
}

uint32_t KeyWord(KspHandleValue key, const std::string& property) {
    uint32_t value = 0;
    DWORD size = 0;
    const std::u16string name = U16(property);
    EXPECT_EQ(KeyStorage::GetKeyProperty(key, name.c_str(), reinterpret_cast<uint8_t*>(&value), sizeof value, &size),
              ERROR_SUCCESS)
        << property;
    EXPECT_EQ(size, 4u) << property;
    return value;
}

ProviderLog::ProviderLog() : tail(testlog::LogFilePathFor(std::getenv("TMPDIR"), "tavrin_desktop")) {
    // Skips the lines already in the log, so NewMessages starts from this moment.
    tail.NewLines();
}

std::vector<std::pair<std::string, std::string>> ProviderLog::NewMessages() {
    std::vector<std::pair<std::string, std::string>> messages;
    for (const testlog::LogLine& line : testlog::NewParsedLines(tail)) messages.emplace_back(line.level, line.message);
    return messages;
}

bool ProviderLog::Logged(const std::string& level, const std::string& message) {
    // Consumes the new lines: a later call does not see what this one read.
    for (const auto& entry : NewMessages()) {
        if (entry.first == level && entry.second == message) return true;
    }
    return false;
}

}  // namespace ksptest
