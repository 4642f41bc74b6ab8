// Runs a program on this process's console and writes back what the console shows.
// The test starts this helper on a pseudo console (Wine hands a child of one no
// standard handles of its own): the program gets the console's input and screen as
// its standard handles; once it has ended, the screen's lines up to the cursor go to
// standard output as UTF-8, one per line with the blanks at their end cut, and the
// helper ends with the program's exit code (0xBAD when it could not run it or
// had to end it).
//
//   register_console_screen.exe <program> <argument>...

#include <windows.h>

#include <string>
#include <vector>

#include "tool_run.h"
#include "wide_text.h"

namespace {

constexpr DWORD kCouldNotRun = 0xBAD;
constexpr DWORD kProgramTimeoutMs = 30000;

HANDLE openConsole(const wchar_t* name) {
    SECURITY_ATTRIBUTES attributes = {sizeof(attributes), nullptr, TRUE};
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes,
                       OPEN_EXISTING, 0, nullptr);
}

void writeOut(DWORD standardHandle, const std::string& text) {
    DWORD written = 0;
    WriteFile(GetStdHandle(standardHandle), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::string screenText(HANDLE screen) {
    CONSOLE_SCREEN_BUFFER_INFO info = {};
    if (!GetConsoleScreenBufferInfo(screen, &info)) return "(the screen cannot be read)\n";
    const SHORT rows = static_cast<SHORT>(info.dwCursorPosition.Y + (info.dwCursorPosition.X > 0 ? 1 : 0));
    std::string text;
    for (SHORT row = 0; row < rows; ++row) {
        std::wstring line(static_cast<size_t>(info.dwSize.X), L' ');
        DWORD read = 0;
        ReadConsoleOutputCharacterW(screen, &line[0], info.dwSize.X, COORD{0, row}, &read);
        line.resize(read);
        line.erase(line.find_last_not_of(L' ') + 1);
        text += WideToUtf8(line) + "\n";
    }
    return text;
}

}  // namespace

int wmain(int argc, wchar_t* argv[]) {
    if (argc < 2) {
        writeOut(STD_ERROR_HANDLE, "usage: register_console_screen <program> <argument>...\n");
        return kCouldNotRun;
    }
    const HANDLE input = openConsole(L"CONIN$");
    const HANDLE screen = openConsole(L"CONOUT$");
    if (input == INVALID_HANDLE_VALUE || screen == INVALID_HANDLE_VALUE) {
        writeOut(STD_ERROR_HANDLE, "no console to run on\n");
        return kCouldNotRun;
    }
    std::wstring commandLine = QuoteArgument(argv[1]);
    for (int i = 2; i < argc; ++i) commandLine += L" " + QuoteArgument(argv[i]);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = screen;
    startup.hStdError = screen;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(argv[1], &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        writeOut(STD_ERROR_HANDLE, "the program did not start\n");
        return kCouldNotRun;
    }
    // Ended well before the test's own time-out, so that nothing is left running.
    if (WaitForSingleObject(process.hProcess, kProgramTimeoutMs) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, kCouldNotRun);
        WaitForSingleObject(process.hProcess, INFINITE);
    }
    DWORD exitCode = kCouldNotRun;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    writeOut(STD_OUTPUT_HANDLE, screenText(screen));
    return static_cast<int>(exitCode);
}
