// A host that ends its process while its own threads are busy in a DLL of ours.
//
// ExitProcess first ends every other thread wherever it is, possibly halfway
// through a log line with the logger's lock held, and then detaches the DLLs with
// lpvReserved set. A DLL that waits for a lock at that point hangs the process
// for good. This program starts itself again and again as such a host: each
// child loads the DLL, lets a few threads call into it in a tight loop and calls
// ExitProcess from the main thread; the parent gives every child a few seconds to
// be gone and ends it if it is not.
//   busy_exit_host.exe <Tavrin.Ksp.dll> <tavrin-p11.dll>
//   busy_exit_host.exe --child ksp|p11 <dll> <threads>     (started by the above)

#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <string>
#include <vector>

#include "key_storage_interface.h"
#include "log_tail.h"
#include "p11_host_cryptoki.h"
#include "test_report.h"

namespace {

const char kProcessName[] = "busy_exit_host.exe";
// What a child passes to ExitProcess once its threads are busy; anything else
// means it stopped early or crashed.
const DWORD kExitedWhileBusy = 23;
// What a child passes when it could not load the DLL or start its threads.
const DWORD kChildSetupFailed = 2;
const int kBusyThreads = 4;
const int kRunsPerDll = 6;
// A child exits in well under a second; one that is still there after this hangs.
const DWORD kExitTimeoutMs = 5000;
// Calls every busy thread makes before the main thread exits.
const long kCallsBeforeExit = 200;

// ---------------------------------------------------------------------------
// The child: a host whose threads are inside the DLL when it exits.

std::atomic<long> callsMade{0};

// One call into the DLL that writes a log line, made over and over.
using BusyCall = void (*)();
BusyCall busyCall = nullptr;

NCRYPT_KEY_STORAGE_FUNCTION_TABLE* provider = nullptr;
NCRYPT_PROV_HANDLE providerHandle = 0;

void callProvider() {
    BYTE name[128];
    DWORD size = 0;
    provider->GetProviderProperty(providerHandle, NCRYPT_NAME_PROPERTY, name, sizeof name, &size, 0);
}

using CkLoginFn = host::CK_RV(__cdecl*)(host::CK_SESSION_HANDLE, host::CK_USER_TYPE, host::CK_BYTE*, host::CK_ULONG);
CkLoginFn login = nullptr;

void callModule() {
    // Accepted without a session and logged: the token's lock, then the logger's.
    login(0, 1, nullptr, 0);
}

bool loadProvider(HMODULE module) {
    const auto getInterface = reinterpret_cast<GetKeyStorageInterfaceFn>(
        reinterpret_cast<void*>(GetProcAddress(module, "GetKeyStorageInterface")));
    if (getInterface == nullptr || getInterface(L"Tavrin Key Storage Provider", &provider, 0) != 0) return false;
    if (provider->OpenProvider(&providerHandle, L"Tavrin Key Storage Provider", 0) != 0) return false;
    busyCall = callProvider;
    return true;
}

bool loadModule(HMODULE module) {
    const auto getFunctionList = reinterpret_cast<host::CK_C_GetFunctionList>(
        reinterpret_cast<void*>(GetProcAddress(module, "C_GetFunctionList")));
    host::CK_FUNCTION_LIST* functions = nullptr;
    if (getFunctionList == nullptr || getFunctionList(&functions) != host::CKR_OK) return false;
    if (functions->C_Initialize(nullptr) != host::CKR_OK) return false;
    login = reinterpret_cast<CkLoginFn>(reinterpret_cast<void*>(functions->C_Login));
    busyCall = callModule;
    return true;
}

DWORD WINAPI busyThread(LPVOID) {
    for (;;) {
        busyCall();
        callsMade.fetch_add(1, std::memory_order_relaxed);
    }
}

int runChild(const std::wstring& kind, const std::wstring& dll, int threads) {
    const HMODULE module = LoadLibraryW(dll.c_str());
    if (module == nullptr) ExitProcess(kChildSetupFailed);
    if (!(kind == L"ksp" ? loadProvider(module) : loadModule(module))) ExitProcess(kChildSetupFailed);
    for (int i = 0; i < threads; ++i) {
        const HANDLE thread = CreateThread(nullptr, 0, busyThread, nullptr, 0, nullptr);
        if (thread == nullptr) ExitProcess(kChildSetupFailed);
        CloseHandle(thread);
    }
    while (callsMade.load(std::memory_order_relaxed) < kCallsBeforeExit * threads) Sleep(1);
    ExitProcess(kExitedWhileBusy);
}

// ---------------------------------------------------------------------------
// The parent: starts the children and waits for each a bounded time.

struct ChildEnd {
    bool started = false;
    DWORD startError = 0;  // when not started
    bool exited = false;   // false: still there after kExitTimeoutMs, ended by force
    DWORD exitCode = 0;
    DWORD processId = 0;
};

ChildEnd runChildProcess(const std::wstring& kind, const std::wstring& dll, int threads) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring commandLine = L"\"" + std::wstring(self) + L"\" --child " + kind + L" \"" + dll + L"\" " +
                               std::to_wstring(threads);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ChildEnd end;
    if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        end.startError = GetLastError();
        return end;
    }
    end.started = true;
    end.processId = process.dwProcessId;
    end.exited = WaitForSingleObject(process.hProcess, kExitTimeoutMs) == WAIT_OBJECT_0;
    if (!end.exited) {
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, INFINITE);
    }
    GetExitCodeProcess(process.hProcess, &end.exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return end;
}

void checkBusyExits(TestReport& report, const std::wstring& kind, const std::wstring& dll) {
    for (int run = 1; run <= kRunsPerDll; ++run) {
        const ChildEnd end = runChildProcess(kind, dll, kBusyThreads);
        const std::string which = "run " + std::to_string(run) + " of " + std::to_string(kRunsPerDll);
        if (!report.Check(end.started, which + ": child started, error " + std::to_string(end.startError))) return;
        report.Check(end.exited, which + ": the process was still there " + std::to_string(kExitTimeoutMs) +
                                     " ms after ExitProcess was due");
        if (end.exited) report.CheckEqual(end.exitCode, kExitedWhileBusy, which + ": exit code");
    }
}

// The child's lines among those written since the last take.
std::vector<LogLine> linesOf(LogTail& log, DWORD processId) {
    std::vector<LogLine> lines;
    for (const LogLine& line : log.TakeNewLines()) {
        if (line.processId == std::to_string(processId)) lines.push_back(line);
    }
    return lines;
}

}  // namespace

int main() {
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments != nullptr && count == 5 && std::wstring(arguments[1]) == L"--child") {
        return runChild(arguments[2], arguments[3], _wtoi(arguments[4]));
    }

    TestReport report("busy_exit_host");
    if (arguments == nullptr || count != 3) {
        report.Case("arguments", [&] { report.Check(false, "usage: busy_exit_host <Tavrin.Ksp.dll> <tavrin-p11.dll>"); });
        return report.Finish();
    }
    const std::wstring kspDll = arguments[1];
    const std::wstring p11Dll = arguments[2];
    LocalFree(arguments);

    report.Case("provider: exit with no thread busy writes the detach lines", [&] {
        LogTail log("tavrin_desktop");
        log.Skip();
        const ChildEnd end = runChildProcess(L"ksp", kspDll, 0);
        if (!report.Check(end.started && end.exited, "child started and exited")) return;
        report.CheckEqual(end.exitCode, kExitedWhileBusy, "exit code");
        ExpectLogMessages(report, linesOf(log, end.processId),
                          {{"INF", "DLL_PROCESS_ATTACH"},
                           {"INF", std::string("Process: ") + kProcessName},
                           {"DBG", "GetKeyStorageInterface"},
                           {"DBG", "KSPOpenProvider"},
                           {"INF", "DLL_PROCESS_DETACH"},
                           {"INF", std::string("Process: ") + kProcessName}},
                          "attach, entries, detach");
    });
    report.Case("provider: every exit with threads busy in it ends the process", [&] {
        checkBusyExits(report, L"ksp", kspDll);
    });
    report.Case("PKCS#11 module: every exit with threads busy in it ends the process", [&] {
        checkBusyExits(report, L"p11", p11Dll);
    });
    return report.Finish();
}
