/*
 * Runs a program as a child process with standard input from NUL and standard output and error
 * written to tool.out and tool.err in a scratch folder, waits up to a minute, then gathers those
 * files and the exit code into a ToolRun. RunTool takes this path directly. RunToolOnConsole first
 * creates two pipes and a pseudo console, puts the console into a one-entry process attribute
 * list, and starts the screen helper with the program and its arguments along the same redirected
 * path. QuoteArgument builds each command line so that the C run-time splits it back into the same
 * arguments.
 */
#include "tool_run.h"

#include "wide_text.h"

namespace {

// After this many milliseconds (one minute) a child that is still running is terminated, and the
// run counts as not finished.
constexpr DWORD kTimeoutMs = 60000;
// Size of the pseudo console: 120 columns by 40 rows.
constexpr COORD kConsoleSize = {120, 40};
// Room for all the pseudo console sends while nobody reads it.
constexpr DWORD kConsolePipeBytes = 1 << 20;

// The handle is created inheritable so that CreateProcessW, called with inheritance on, passes it
// to the child as a standard stream; on failure it is INVALID_HANDLE_VALUE, which runRedirected
// checks.
HANDLE inheritableFile(const std::wstring& path, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES attributes = {sizeof(attributes), nullptr, TRUE};
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The program itself is quoted as the first element, because the C run-time takes argv[0] from the
// command line as well.
std::wstring commandLineOf(const std::wstring& program, const std::vector<std::wstring>& arguments) {
    std::wstring commandLine = QuoteArgument(program);
    for (const std::wstring& argument : arguments) commandLine += L" " + QuoteArgument(argument);
    return commandLine;
}

// Starts the program with standard input from NUL and standard output and error into
// files of the scratch folder, with the given process attributes (or none), waits for
// it and reads back what it wrote.
ToolRun runRedirected(const std::wstring& program, const std::vector<std::wstring>& arguments,
                      const std::wstring& scratchFolder, LPPROC_THREAD_ATTRIBUTE_LIST attributes) {
    ToolRun run;
    const std::wstring outPath = scratchFolder + L"\\tool.out";
    const std::wstring errPath = scratchFolder + L"\\tool.err";
    const HANDLE input = inheritableFile(L"NUL", GENERIC_READ, OPEN_EXISTING);
    const HANDLE output = inheritableFile(outPath, GENERIC_WRITE, CREATE_ALWAYS);
    const HANDLE error = inheritableFile(errPath, GENERIC_WRITE, CREATE_ALWAYS);

    std::wstring commandLine = commandLineOf(program, arguments);
    STARTUPINFOEXW startup = {};
    // The extended size is used only when an attribute list is given, matching the
    // EXTENDED_STARTUPINFO_PRESENT flag passed below.
    startup.StartupInfo.cb = attributes == nullptr ? sizeof(STARTUPINFOW) : sizeof(STARTUPINFOEXW);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input;
    startup.StartupInfo.hStdOutput = output;
    startup.StartupInfo.hStdError = error;
    startup.lpAttributeList = attributes;
    PROCESS_INFORMATION process = {};
    // CreateProcessW is tried only when all three files opened, so startError holds either the
    // open failure or the start failure.
    const bool started = input != INVALID_HANDLE_VALUE && output != INVALID_HANDLE_VALUE &&
                         error != INVALID_HANDLE_VALUE &&
                         CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE,
                                        attributes == nullptr ? 0 : EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                                        &startup.StartupInfo, &process);
    // The error is read here, before the CloseHandle calls below can change the last error.
    if (!started) run.startError = GetLastError();
    // The child holds its own inherited copies, so the parent's handles are closed whether or not
    // the start succeeded.
    for (HANDLE handle : {input, output, error}) {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
    if (!started) return run;

    // On a time-out, finished stays false and exitCode stays 0; the wait after TerminateProcess
    // makes sure the child has let go of the output files before they are read.
    if (WaitForSingleObject(process.hProcess, kTimeoutMs) == WAIT_OBJECT_0) {
        run.finished = GetExitCodeProcess(process.hProcess, &run.exitCode) != FALSE;
    } else {
        TerminateProcess(process.hProcess, 0xDEAD);
        WaitForSingleObject(process.hProcess, INFINITE);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // The files are read even after a time-out, so partial output is kept.
    ReadWholeFile(outPath, run.out);
    ReadWholeFile(errPath, run.err);
    return run;
}

}  // namespace

std::wstring QuoteArgument(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
    std::wstring quoted = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled and one more escapes the quote, so \" becomes
        // \\\"; backslashes before any other character stay as they are.
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    // Trailing backslashes are doubled so they do not escape the closing quote.
    quoted.append(backslashes * 2, L'\\');
    return quoted + L"\"";
}

ToolRun RunTool(const std::wstring& program, const std::vector<std::wstring>& arguments,
                const std::wstring& scratchFolder) {
    // With no attribute list, the plain STARTUPINFO size and no extended flag are used.
    return runRedirected(program, arguments, scratchFolder, nullptr);
}

namespace {

// Runs the screen helper with the pseudo console as its console.
ToolRun runOnPseudoConsole(HPCON console, const std::wstring& screenHelper, const std::wstring& program,
                           const std::vector<std::wstring>& arguments, const std::wstring& scratchFolder) {
    SIZE_T size = 0;
    // This sizing call only reports the bytes needed for one attribute; its failure is expected
    // and ignored.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<BYTE> listMemory(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listMemory.data());
    // If the list cannot be set up, an empty ToolRun is returned (not finished, startError 0).
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return {};
    ToolRun run;
    if (UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE, console, sizeof(console),
                                  nullptr, nullptr)) {
        // The helper gets the program path followed by the program's own arguments.
        std::vector<std::wstring> helperArguments{program};
        helperArguments.insert(helperArguments.end(), arguments.begin(), arguments.end());
        run = runRedirected(screenHelper, helperArguments, scratchFolder, attributes);
    }
    // runRedirected has already waited for the helper to end, so the list is no longer in use
    // here.
    DeleteProcThreadAttributeList(attributes);
    return run;
}

}  // namespace

ToolRun RunToolOnConsole(const std::wstring& screenHelper, const std::wstring& program,
                         const std::vector<std::wstring>& arguments, const std::wstring& scratchFolder) {
    // The console reads keys from one pipe and sends what it shows down the other; the
    // test reads the screen through the helper instead.
    HANDLE keysIn = nullptr, keysOut = nullptr, displayIn = nullptr, displayOut = nullptr;
    if (!CreatePipe(&keysIn, &keysOut, nullptr, 0)) return {};
    ToolRun run;
    HPCON console = nullptr;
    // The display pipe gets a large buffer because nothing reads displayIn, so the console can
    // write without blocking; if either pipe or the console fails, an empty ToolRun is returned.
    if (CreatePipe(&displayIn, &displayOut, nullptr, kConsolePipeBytes)) {
        if (SUCCEEDED(CreatePseudoConsole(kConsoleSize, keysIn, displayOut, 0, &console))) {
            run = runOnPseudoConsole(console, screenHelper, program, arguments, scratchFolder);
            ClosePseudoConsole(console);
        }
        CloseHandle(displayIn);
        CloseHandle(displayOut);
    }
    CloseHandle(keysIn);
    CloseHandle(keysOut);
    return run;
}
