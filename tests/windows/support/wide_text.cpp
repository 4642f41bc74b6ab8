/*
 * Small helpers for the tests. It converts between UTF-8 and UTF-16 by first asking the Windows
 * converter for a size and then filling a buffer of that size. It also encodes and decodes
 * lower-case hex, reads and writes whole files through the wide-character calls, and gives the
 * program's folder, the temporary folder and the local date that log file names are built from.
 */
#include "wide_text.h"

#include <windows.h>

#include <ctime>
#include <vector>

std::string WideToUtf8(const std::wstring& text) {
    // Empty input returns at once, so the converter is never called with a length of zero.
    if (text.empty()) return {};
    // The first call has no buffer and only returns the byte count needed; the second call fills a
    // string of exactly that size.
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string utf8(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &utf8[0], length, nullptr, nullptr);
    return utf8;
}

std::wstring Utf8ToWide(const std::string& text) {
    if (text.empty()) return {};
    // Uses the same two-pass pattern as above: count the UTF-16 units first, then fill.
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], length);
    return wide;
}

std::string ToHex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (const char c : bytes) {
        // Writes the high nibble first, so byte 0xA5 becomes "a5".
        hex += digits[(static_cast<unsigned char>(c) >> 4) & 0xf];
        hex += digits[static_cast<unsigned char>(c) & 0xf];
    }
    return hex;
}

std::string FromHex(const std::string& hex) {
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return 0;
    };
    std::string bytes;
    // Reads pairs of digits from left to right. An odd last digit is dropped, and any character
    // that isn't a hex digit counts as 0, so "1g" gives the byte 0x10.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(value(hex[i]) * 16 + value(hex[i + 1]));
    }
    return bytes;
}

bool ReadWholeFile(const std::wstring& path, std::string& content) {
    // Sharing read, write and delete lets the file be read while another handle, such as the
    // logger's, still has it open.
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    content.clear();
    std::vector<char> buffer(65536);
    DWORD count = 0;
    bool ok = true;
    for (;;) {
        if (!ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &count, nullptr)) {
            ok = false;
            break;
        }
        // A successful read of zero bytes marks the end of the file.
        if (count == 0) break;
        content.append(buffer.data(), count);
    }
    CloseHandle(file);
    // After a read failure, content keeps what was read so far, but false is returned.
    return ok;
}

bool WriteWholeFile(const std::wstring& path, const std::string& content) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const BOOL ok = WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    CloseHandle(file);
    // Uses a single write call, and success needs every byte to have been written.
    return ok && written == content.size();
}

bool PathExists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::wstring OwnFolder() {
    std::vector<wchar_t> buffer(32768);
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    std::wstring path(buffer.data(), length);
    const size_t separator = path.find_last_of(L"\\/");
    // With no separator in the path, "." is returned.
    return separator == std::wstring::npos ? L"." : path.substr(0, separator);
}

std::wstring TemporaryFolder() {
    std::vector<wchar_t> buffer(32768);
    const DWORD length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    // The length GetTempPathW returns includes the closing backslash, so callers can append a name
    // directly.
    return std::wstring(buffer.data(), length);
}

std::string TodayAsText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // Uses local time, so the date follows the local calendar day.
    localtime_s(&local, &now);
    char date[64] = {};
    std::strftime(date, sizeof(date), "%Y-%m-%d", &local);
    return date;
}
