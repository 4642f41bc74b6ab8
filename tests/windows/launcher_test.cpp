// The Windows start of Tavrin Desktop. The user's local application-data folder is
// pointed at a scratch folder whose name has characters outside every ANSI code
// page, so paths must survive in UTF-16 and reach the log as UTF-8. This program
// has the shipped configuration (no package family name); the packaged start is
// tested by launcher_packaged_test.

#include <windows.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "build_config.h"
#include "launcher_scratch.h"
#include "log_tail.h"
#include "test_report.h"
#include "util.h"
#include "wide_text.h"

namespace {

using Lines = std::vector<std::pair<std::string, std::string>>;

// Splits on '\n' only and keeps each piece as it is, so a '\r' before the feed stays in the line.
// Text after the last '\n' is not returned: "a\nb\nc\n" gives three lines, "a\nb\nc" gives two.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

// Polls every 50 ms until the file exists and reads in full. The do-while makes one attempt even
// with a zero timeout. On false, content holds whatever the last read left.
bool waitForFile(const std::wstring& path, std::string& content, unsigned timeoutMs) {
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    do {
        if (PathExists(path) && ReadWholeFile(path, content)) return true;
        Sleep(50);
    } while (GetTickCount64() < deadline);
    return false;
}

// Skip drops earlier log lines, so TakeNewLines returns only what this EnsureAppStarted call
// wrote.
void absentExecutable(TestReport& report, LogTail& log, const LauncherScratch& scratch) {
    log.Skip();
    Util::EnsureAppStarted();
    const std::string familyName = BRM_APP_FAMILY_NAME;
    Lines expected = {{"INF", "[EnsureAppStarted] App executable not found on: " + scratch.executableUtf8},
                      {"INF", "[EnsureAppStarted] Try launch as App Store app"}};
    // The abort line is pushed whatever this check finds, so with a non-empty family name both
    // this check and the log comparison fail.
    report.Check(familyName.empty(), "this build has no package family name (the packaged start is not tried)");
    expected.push_back({"INF", "[tryLaunchAppPackage] App does not have family name config value, abort launch"});
    ExpectLogMessages(report, log.TakeNewLines(), expected, "executable absent");
}

void installedExecutable(TestReport& report, LogTail& log, const LauncherScratch& scratch) {
    // Fails harmlessly when the folder already exists; only the copy below is checked.
    CreateDirectoryW(scratch.appFolder.c_str(), nullptr);
    const std::wstring probe = OwnFolder() + L"\\launch_probe.exe";
    // FALSE as the last argument lets the copy overwrite a probe left by an earlier run.
    report.Check(CopyFileW(probe.c_str(), scratch.executable.c_str(), FALSE) != FALSE, "probe installed");
    const std::wstring record = scratch.appFolder + L"\\launched.txt";
    // Removes a stale record so that waitForFile cannot succeed on the output of a previous run.
    DeleteFileW(record.c_str());

    log.Skip();
    Util::EnsureAppStarted();
    ExpectLogMessages(report, log.TakeNewLines(),
                      {{"INF", "[EnsureAppStarted] App executable found, try launch with executable"},
                       {"INF", "[tryLaunchAppExe] Starting app attempt on path: " + scratch.executableUtf8},
                       {"INF", "[tryLaunchAppExe] Application started: " + scratch.executableUtf8}},
                      "executable installed");

    std::string content;
    // The started program runs on its own, so its record is awaited for up to 20 s.
    if (!report.Check(waitForFile(record, content, 20000), "the started program recorded its command line")) return;
    const std::vector<std::string> lines = splitLines(content);
    // Stops before indexing lines[0..2] when the record has another number of lines.
    if (!report.CheckEqual(lines.size(), size_t(3), "record: command line and two arguments")) return;
    // The path is expected in quotes with --background after it, e.g. "C:\...\app.exe"
    // --background.
    report.CheckEqual(lines[0], "\"" + scratch.executableUtf8 + "\" --background", "command line");
    report.CheckEqual(lines[1], scratch.executableUtf8, "program name: the whole path despite its blanks");
    report.CheckEqual(lines[2], std::string("--background"), "the only argument");
    // Removes the probe so the next case finds no file with the executable's name.
    DeleteFileW(scratch.executable.c_str());
}

// Anything with the executable's name counts as present; starting it then fails.
void directoryInPlaceOfExecutable(TestReport& report, LogTail& log, const LauncherScratch& scratch) {
    CreateDirectoryW(scratch.appFolder.c_str(), nullptr);
    // Removes a leftover file so that the directory can be created under the executable's name.
    DeleteFileW(scratch.executable.c_str());
    report.Check(CreateDirectoryW(scratch.executable.c_str(), nullptr) != FALSE, "directory made");
    log.Skip();
    Util::EnsureAppStarted();
    const std::vector<LogLine> lines = log.TakeNewLines();
    const std::string failurePrefix = "[tryLaunchAppExe] Failed to start application. Error: ";
    // Takes the third line's real text when it has the prefix, so any error number matches.
    // Otherwise prefix plus "?" forces a mismatch, and the code check below fails too.
    const std::string failureLine =
        lines.size() == 3 && lines[2].message.rfind(failurePrefix, 0) == 0 ? lines[2].message : failurePrefix + "?";
    ExpectLogMessages(report, lines,
                      {{"INF", "[EnsureAppStarted] App executable found, try launch with executable"},
                       {"INF", "[tryLaunchAppExe] Starting app attempt on path: " + scratch.executableUtf8},
                       {"ERR", failureLine}},
                      "directory in place of the executable");
    // The part after the prefix, e.g. "...Error: 5" gives "5".
    const std::string code = failureLine.substr(failurePrefix.size());
    report.Check(code != "0" && code != "?", "the failure carries the system's error: " + code);
    RemoveDirectoryW(scratch.executable.c_str());
}

// An empty folder setting makes the folder lookup fail.
void folderLookupFails(TestReport& report, LogTail& log, LocalAppDataOverride& override) {
    report.Check(override.Set(L""), "folder setting emptied");
    wchar_t folder[MAX_PATH] = {};
    // Asks the system directly so the expected log text carries the same HRESULT as the launcher
    // gets.
    const HRESULT lookup = SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder);
    // When the lookup still succeeds, no error line would be logged, so the case ends here.
    if (!report.Check(FAILED(lookup), "the system's folder lookup fails in this set-up")) return;
    log.Skip();
    Util::EnsureAppStarted();
    ExpectLogMessages(report, log.TakeNewLines(),
                      {{"ERR", "[EnsureAppStarted] Error on get LOCALAPPDATA path: " +
                                   std::to_string(static_cast<long>(lookup))}},
                      "folder lookup fails");
}

}  // namespace

int main() {
    TestReport report("launcher");
    LogTail log(TAVRIN_TEST_LOG_BASE_NAME);
    LocalAppDataOverride override;
    const LauncherScratch scratch = MakeLauncherScratch();
    // Without the redirected folder no case is meaningful, so a single failed set-up case is
    // reported.
    if (!override.Set(scratch.localAppData)) {
        report.Case("set-up", [&] { report.Check(false, "could not point Local AppData at the scratch folder"); });
        return report.Finish();
    }

    // Order matters: the first case needs the executable absent, each later case cleans up its own
    // file or directory, and the folder lookup case empties the setting last.
    report.Case("executable absent and no family name", [&] { absentExecutable(report, log, scratch); });
    report.Case("installed executable started with --background",
                [&] { installedExecutable(report, log, scratch); });
    report.Case("directory in place of the executable",
                [&] { directoryInPlaceOfExecutable(report, log, scratch); });
    report.Case("folder lookup fails", [&] { folderLookupFails(report, log, override); });
    return report.Finish();
}
