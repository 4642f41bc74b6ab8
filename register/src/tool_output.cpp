#include "tool_output.h"

#include <algorithm>
#include <climits>
#include <cwchar>

#include "utf16_text_win.h"

namespace {

constexpr size_t kConsoleChunk = 8192;

// WriteFile and WriteConsoleW may take less than they are given; a failing write
// loses the rest.
bool writeBytes(HANDLE handle, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, INT_MAX));
        if (!WriteFile(handle, bytes.data() + done, chunk, &written, nullptr) || written == 0) return false;
        done += written;
    }
    return true;
}

bool writeConsole(HANDLE handle, const std::wstring& text) {
    size_t done = 0;
    while (done < text.size()) {
        DWORD written = 0;
        // Long text goes in parts (older consoles refuse very long writes), none of
        // them ending between the two halves of a surrogate pair.
        size_t chunk = std::min<size_t>(text.size() - done, kConsoleChunk);
        if (done + chunk < text.size() && IS_HIGH_SURROGATE(text[done + chunk - 1])) --chunk;
        if (!WriteConsoleW(handle, text.data() + done, static_cast<DWORD>(chunk), &written, nullptr) || written == 0)
            return false;
        done += written;
    }
    return true;
}

void printLine(DWORD standardHandle, std::initializer_list<std::wstring_view> pieces) noexcept {
    try {
        // Every line feed becomes CR LF, those inside the pieces too, as in text mode.
        std::wstring line;
        for (const std::wstring_view piece : pieces) {
            for (const wchar_t unit : piece) {
                if (unit == L'\n') line += L'\r';
                line += unit;
            }
        }
        line += L"\r\n";
        const HANDLE handle = GetStdHandle(standardHandle);
        if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
        DWORD mode = 0;
        if (GetConsoleMode(handle, &mode)) {
            writeConsole(handle, line);
        } else {
            writeBytes(handle, Utf16ToUtf8(line));
        }
    } catch (...) {
        // Out of memory: the message is lost, the tool goes on.
    }
}

}  // namespace

void PrintLine(std::initializer_list<std::wstring_view> pieces) noexcept { printLine(STD_OUTPUT_HANDLE, pieces); }

void PrintErrorLine(std::initializer_list<std::wstring_view> pieces) noexcept {
    printLine(STD_ERROR_HANDLE, pieces);
}

StatusText::StatusText(NTSTATUS status) noexcept {
    std::swprintf(text_, sizeof(text_) / sizeof(text_[0]), L"0x%08x", static_cast<unsigned int>(status));
}
