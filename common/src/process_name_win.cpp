// Windows form of the calling process's executable name, always as UTF-8.

#include "util.h"

#include <windows.h>

#include <cwchar>
#include <string>

#include "utf16_text_win.h"

namespace {

const DWORD kModulePathCapacity = MAX_PATH;

}  // namespace

std::string Util::GetProcessName() {
    wchar_t modulePath[kModulePathCapacity] = {};
    const DWORD length = GetModuleFileNameW(nullptr, modulePath, kModulePathCapacity);
    if (length == 0) return {};

    // A path cut to the buffer ends early; count up to its terminator or the buffer's end.
    const size_t used = wcsnlen(modulePath, kModulePathCapacity);
    const std::string path = Utf16ToUtf8(modulePath, used);
    const size_t separator = path.find_last_of("/\\");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}
