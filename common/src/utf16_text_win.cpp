/*
 * Converts text between UTF-16 and UTF-8 with the Windows calls in two passes: the first asks how
 * long the result will be, the second fills a string of exactly that length. Empty input, input
 * that is too long and a failed length query all give an empty string.
 */
#include "utf16_text_win.h"

#include <windows.h>

#include <climits>

std::string Utf16ToUtf8(const wchar_t* text, size_t length) {
    // The calls take an int count, so longer input is refused rather than cut short.
    if (length == 0 || length > static_cast<size_t>(INT_MAX)) return {};
    const int units = static_cast<int>(length);
    const int utf8Length = WideCharToMultiByte(CP_UTF8, 0, text, units, nullptr, 0, nullptr, nullptr);
    if (utf8Length <= 0) return {};
    std::string utf8(static_cast<size_t>(utf8Length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, units, &utf8[0], utf8Length, nullptr, nullptr);
    return utf8;
}

std::string Utf16ToUtf8(const std::wstring& text) {
    return Utf16ToUtf8(text.data(), text.size());
}

std::wstring Utf8ToUtf16(const std::string& text) {
    if (text.empty() || text.size() > static_cast<size_t>(INT_MAX)) return {};
    const int bytes = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), bytes, nullptr, 0);
    if (length <= 0) return {};
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), bytes, &wide[0], length);
    return wide;
}
