// Windows log location: "Tavrin Desktop" under the user's temporary folder.
// The path is worked out in UTF-16 and handed to the logger as UTF-8; the file is
// opened through its UTF-16 form again, and every line ends with CR LF.

#include "log_location.h"

#include <windows.h>

#include <ctime>
#include <string>
#include <vector>

#include "utf16_text_win.h"

namespace {

const wchar_t kLogDirectoryName[] = L"Tavrin Desktop";

// Windows text files end their lines with CR LF, line feeds inside a message included.
std::string withWindowsLineEnds(const std::string& text) {
    std::string converted;
    converted.reserve(text.size() + 8);
    for (const char c : text) {
        if (c == '\n') converted += '\r';
        converted += c;
    }
    return converted;
}

// The temporary folder with its closing backslash, or empty when the system has none.
// A path longer than the first buffer is asked for again with the size the system names.
std::wstring temporaryFolder() {
    std::vector<wchar_t> buffer(MAX_PATH + 1, L'\0');
    for (int attempt = 0; attempt < 3; ++attempt) {
        const DWORD length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
        if (length == 0) return {};
        if (length < buffer.size()) return std::wstring(buffer.data(), length);
        buffer.assign(static_cast<size_t>(length) + 1, L'\0');
    }
    return {};
}

bool todayAsText(std::string& date) {
    std::tm local{};
    if (!LocalTimeNow(local)) return false;
    char text[64] = {};
    const size_t length = std::strftime(text, sizeof(text), "%Y-%m-%d", &local);
    if (length == 0) return false;
    date.assign(text, length);
    return true;
}

}  // namespace

bool ChooseLogLocation(const char* baseName, LogLocation& out) {
    const std::wstring temporary = temporaryFolder();
    if (temporary.empty()) return false;

    // The temporary path already ends with a backslash. Only this last level is created.
    const std::wstring directory = temporary + kLogDirectoryName;
    if (!CreateDirectoryW(directory.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        return false;
    }

    std::string date;
    if (!todayAsText(date)) return false;
    out.filePath = Utf16ToUtf8(directory) + "\\" + baseName + "_" + date + ".log";
    out.processId = static_cast<int64_t>(GetCurrentProcessId());
    return true;
}

bool AppendLogLine(const std::string& filePath, const std::string& line) {
    const std::wstring widePath = Utf8ToUtf16(filePath);
    if (widePath.empty()) return false;
    // Appending access puts every write at the end of the file, also when other
    // processes append to the same file at the same time.
    const HANDLE file = CreateFileW(widePath.c_str(), FILE_APPEND_DATA,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const std::string text = withWindowsLineEnds(line);
    DWORD written = 0;
    const BOOL ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == text.size();
}

bool LocalTimeNow(std::tm& out) {
    const std::time_t now = std::time(nullptr);
    return localtime_s(&out, &now) == 0;
}
