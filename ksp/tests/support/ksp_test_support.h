// Helpers of the provider's native tests: UTF-16 texts, handles opened through
// the provider's own operations, and the provider's log lines.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "key_storage.h"
#include "test_logger_support.h"

namespace ksptest {

using Bytes = std::vector<uint8_t>;

std::u16string U16(const std::string& ascii);

// A provider handle from KeyStorage::OpenProvider (fails the test otherwise).
KspHandleValue OpenProvider();
// A key handle on `name` (fails the test otherwise).
KspHandleValue OpenKey(const std::u16string& name);

// Export of the public blob with the two-call pattern; `status` is that of the
// failing call, or 0.
Bytes ExportBlob(KspHandleValue key, SECURITY_STATUS& status);

// A DWORD property of a key (fails the test unless it is answered).
uint32_t KeyWord(KspHandleValue key, const std::string& property);

// The (level, message) pairs the provider logged since the last call.
class ProviderLog {
public:
    ProviderLog();
    std::vector<std::pair<std::string, std::string>> NewMessages();
    // True when one of the new lines is exactly `message` at `level`.
    bool Logged(const std::string& level, const std::string& message);

private:
    testlog::LogTail tail;
};

}  // namespace ksptest
