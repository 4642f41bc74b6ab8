// Windows form of the calling process's executable name, always as UTF-8.

#include "util.h"

#include <windows.h>

#include <cwchar>
#include <string>

namespace {

const DWORD kModulePathCapacity = MAX_PATH;

std::string wideToUtf8(const wchar_t* text, int length) {
    if (length <= 0) return {};
    const int utf8Length = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (utf8Length <= 0) return {};
    std::string utf8(static_cast<size_t>(utf8Length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, &utf8[0], utf8Length, nullptr, nullptr);
    return utf8;
}

}  // namespace

std::string Util::GetProcessName() {
    wchar_t modulePath[kModulePathCapacity] = {};
    const DWORD length = GetModuleFileNameW(nullptr, modulePath, kModulePathCapacity);
    if (length == 0) return {};

    // A path cut to the buffer ends early; count up to its terminator or the buffer's end.
    const size_t used = wcsnlen(modulePath, kModulePathCapacity);
    const std::string path = wideToUtf8(modulePath, static_cast<int>(used));
    const size_t separator = path.find_last_of("/\\");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}
