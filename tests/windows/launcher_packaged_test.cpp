// The packaged start of Tavrin Desktop. The shipped builds have no package family
// name, so there the packaged start always ends at its abort line; this program's
// copy of the client core is built with a family name of its own. The shell is not
// asked for real: ShellExecuteW is replaced by a stand-in that records its
// arguments and answers with a chosen value, which the launcher only logs.

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "import_hook.h"
#include "launcher_scratch.h"
#include "log_tail.h"
#include "test_report.h"
#include "util.h"
#include "wide_text.h"

namespace {

const std::string kFamilyName = TAVRIN_TEST_APP_FAMILY_NAME;

struct ShellCall {
    bool hasWindow = false;
    bool hasVerb = false;
    std::string verb;
    std::string file;
    bool hasParameters = false;
    bool hasDirectory = false;
    int show = -1;
    std::string apartment;  // the calling thread's COM apartment during the call
};

std::vector<ShellCall> shellCalls;
HINSTANCE shellAnswer = nullptr;

std::string textOrEmpty(LPCWSTR text) { return text != nullptr ? WideToUtf8(text) : std::string(); }

// "none", "single-threaded" or "multithreaded": the COM apartment of this thread.
std::string currentApartment() {
    APTTYPE type = APTTYPE_CURRENT;
    APTTYPEQUALIFIER qualifier = APTTYPEQUALIFIER_NONE;
    const HRESULT result = CoGetApartmentType(&type, &qualifier);
    if (result == CO_E_NOTINITIALIZED) return "none";
    if (FAILED(result)) return "unknown";
    if (type == APTTYPE_STA || type == APTTYPE_MAINSTA) return "single-threaded";
    if (type == APTTYPE_MTA) return "multithreaded";
    return "other";
}

HINSTANCE WINAPI recordingShellExecuteW(HWND window, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters,
                                        LPCWSTR directory, INT show) {
    shellCalls.push_back({window != nullptr, verb != nullptr, textOrEmpty(verb), textOrEmpty(file),
                          parameters != nullptr, directory != nullptr, show, currentApartment()});
    return shellAnswer;
}

// The logger's rendering of a handle ("%p"), made by the same formatting function.
std::string asPointerText(HINSTANCE handle) {
    char text[64] = {};
    std::snprintf(text, sizeof(text), "%p", static_cast<void*>(handle));
    return text;
}

// Executable absent: one shell start of the packaged app, whose outcome is only
// logged, whether the shell reports success (a value above 32) or an error.
void packagedStart(TestReport& report, LogTail& log, const LauncherScratch& scratch) {
    struct Case {
        const char* name;
        INT_PTR answer;
    };
    const std::vector<Case> cases = {
        {"shell reports success", 42},
        {"shell reports no association", SE_ERR_NOASSOC},
    };
    const std::string target = "shell:AppsFolder\\" + kFamilyName + "!App";
    for (const Case& c : cases) {
        shellCalls.clear();
        shellAnswer = reinterpret_cast<HINSTANCE>(c.answer);
        log.Skip();
        Util::EnsureAppStarted();
        ExpectLogMessages(report, log.TakeNewLines(),
                          {{"INF", "[EnsureAppStarted] App executable not found on: " + scratch.executableUtf8},
                           {"INF", "[EnsureAppStarted] Try launch as App Store app"},
                           {"INF", "[tryLaunchAppPackage] Try shell execute for: " + target},
                           {"INF", "[tryLaunchAppPackage] ShellExecute returned: " + asPointerText(shellAnswer)}},
                          c.name);
        if (!report.CheckEqual(shellCalls.size(), size_t(1), std::string(c.name) + ": shell starts")) continue;
        const ShellCall& call = shellCalls[0];
        report.Check(!call.hasWindow, std::string(c.name) + ": no owner window");
        report.Check(call.hasVerb, std::string(c.name) + ": a verb is given");
        report.CheckEqual(call.verb, std::string("open"), std::string(c.name) + ": verb");
        report.CheckEqual(call.file, target, std::string(c.name) + ": target");
        report.Check(!call.hasParameters, std::string(c.name) + ": no parameters (no --background)");
        report.Check(!call.hasDirectory, std::string(c.name) + ": no directory");
        report.CheckEqual(call.show, int(SW_SHOWNORMAL), std::string(c.name) + ": show command");
    }
}

// The shell needs COM on the calling thread. A thread without it gets a
// single-threaded apartment for the call only; a thread the host set up keeps
// its apartment, before, during and after the call.
void comAroundTheShellCall(TestReport& report, LogTail& log) {
    struct Case {
        const char* name;
        bool hostInitializes;
        DWORD hostModel;  // COINIT_MULTITHREADED is 0, hence the flag above
        std::string during;
        std::string after;
    };
    const std::vector<Case> cases = {
        {"thread without COM", false, 0, "single-threaded", "none"},
        {"host's single-threaded apartment", true, COINIT_APARTMENTTHREADED, "single-threaded", "single-threaded"},
        {"host's multithreaded apartment", true, COINIT_MULTITHREADED, "multithreaded", "multithreaded"},
    };
    for (const Case& c : cases) {
        if (!report.CheckEqual(currentApartment(), std::string("none"), std::string(c.name) + ": no COM before")) {
            continue;
        }
        const bool hostInitialized = c.hostInitializes && SUCCEEDED(CoInitializeEx(nullptr, c.hostModel));
        report.Check(hostInitialized == c.hostInitializes, std::string(c.name) + ": host initialised COM");
        shellCalls.clear();
        shellAnswer = reinterpret_cast<HINSTANCE>(INT_PTR(42));
        log.Skip();
        Util::EnsureAppStarted();
        if (report.CheckEqual(shellCalls.size(), size_t(1), std::string(c.name) + ": shell starts")) {
            report.CheckEqual(shellCalls[0].apartment, c.during, std::string(c.name) + ": apartment during the call");
        }
        report.CheckEqual(currentApartment(), c.after, std::string(c.name) + ": apartment after the call");
        if (hostInitialized) CoUninitialize();
    }
}

// An installed executable is tried alone, also when its start fails: the packaged
// app is no fallback.
void installedExecutableFirst(TestReport& report, LogTail& log, const LauncherScratch& scratch) {
    CreateDirectoryW(scratch.appFolder.c_str(), nullptr);
    report.Check(CreateDirectoryW(scratch.executable.c_str(), nullptr) != FALSE,
                 "a directory in place of the executable (counts as present, cannot start)");
    shellCalls.clear();
    shellAnswer = reinterpret_cast<HINSTANCE>(INT_PTR(42));
    log.Skip();
    Util::EnsureAppStarted();
    const std::vector<LogLine> lines = log.TakeNewLines();
    const std::string failurePrefix = "[tryLaunchAppExe] Failed to start application. Error: ";
    const std::string failureLine =
        lines.size() == 3 && lines[2].message.rfind(failurePrefix, 0) == 0 ? lines[2].message : failurePrefix + "?";
    ExpectLogMessages(report, lines,
                      {{"INF", "[EnsureAppStarted] App executable found, try launch with executable"},
                       {"INF", "[tryLaunchAppExe] Starting app attempt on path: " + scratch.executableUtf8},
                       {"ERR", failureLine}},
                      "installed executable fails to start");
    report.CheckEqual(shellCalls.size(), size_t(0), "no shell start");
    RemoveDirectoryW(scratch.executable.c_str());
}

}  // namespace

int main() {
    TestReport report("launcher_packaged");
    LogTail log(TAVRIN_TEST_LOG_BASE_NAME);
    LocalAppDataOverride override;
    const LauncherScratch scratch = MakeLauncherScratch();
    const bool folderSet = override.Set(scratch.localAppData);
    const bool shellReplaced =
        ReplaceImport("shell32.dll", "ShellExecuteW", reinterpret_cast<void*>(&recordingShellExecuteW)) != nullptr;
    if (!folderSet || !shellReplaced || kFamilyName.empty()) {
        report.Case("set-up", [&] {
            report.Check(folderSet, "Local AppData pointed at the scratch folder");
            report.Check(shellReplaced, "ShellExecuteW replaced (the launcher calls it)");
            report.Check(!kFamilyName.empty(), "a family name chosen for this program");
        });
        return report.Finish();
    }

    report.Case("executable absent: packaged app started through the shell, result only logged",
                [&] { packagedStart(report, log, scratch); });
    report.Case("COM set up for the shell call and undone only where it was ours",
                [&] { comAroundTheShellCall(report, log); });
    report.Case("installed executable first, packaged app no fallback",
                [&] { installedExecutableFirst(report, log, scratch); });
    return report.Finish();
}
