// The Windows log location and the lines the logger writes there. The temporary
// folder is pointed (through TMP and TEMP) at scratch folders whose names have
// characters outside every ANSI code page.
//   log_location_test.exe               runs the cases
//   log_location_test.exe --child-log   logs one line and exits (the "second process")

#include <windows.h>

#include <string>
#include <vector>

#include "build_config.h"
#include "import_hook.h"
#include "log_location.h"
#include "log_tail.h"
#include "logger.h"
#include "test_report.h"
#include "wide_text.h"

namespace {

const char kBaseName[] = TAVRIN_TEST_LOG_BASE_NAME;
const char kChildMessage[] = "[LogLocationTest] line from the second process";

void useTemporaryFolder(const std::wstring& folder) {
    SetEnvironmentVariableW(L"TMP", folder.c_str());
    SetEnvironmentVariableW(L"TEMP", folder.c_str());
}

std::wstring scratchFolder(const std::wstring& label) {
    return TemporaryFolder() + L"logloc-" + label + L"-\u00e9\u03a9\u0434\u6587-" +
           std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount64()) + L"\\";
}

std::string expectedLogPath(const std::wstring& temporary) {
    return WideToUtf8(temporary + L"Tavrin Desktop") + "\\" + kBaseName + "_" + TodayAsText() + ".log";
}

void chooseInFreshFolder(TestReport& report, const std::wstring& original) {
    const std::wstring temporary = scratchFolder(L"fresh");
    report.Check(CreateDirectoryW(temporary.c_str(), nullptr) != FALSE, "scratch temporary folder made");
    useTemporaryFolder(temporary);
    const std::wstring logFolder = temporary + L"Tavrin Desktop";
    report.Check(!PathExists(logFolder), "no log folder before");

    LogLocation location;
    report.Check(ChooseLogLocation(kBaseName, location), "location chosen");
    report.Check(PathExists(logFolder), "log folder created");
    report.CheckEqual(location.filePath, expectedLogPath(temporary), "file path, UTF-8");
    report.CheckEqual(location.processId, static_cast<int64_t>(GetCurrentProcessId()), "process id");

    LogLocation again;
    report.Check(ChooseLogLocation(kBaseName, again), "an existing log folder is used as it is");
    report.CheckEqual(again.filePath, location.filePath, "same file path the second time");
    useTemporaryFolder(original);
}

void chooseWithoutTemporaryFolder(TestReport& report, const std::wstring& original) {
    const std::wstring temporary = scratchFolder(L"absent");
    useTemporaryFolder(temporary);
    LogLocation location;
    report.Check(!ChooseLogLocation(kBaseName, location), "no location while the temporary folder is missing");
    report.Check(!PathExists(temporary), "the temporary folder itself is not created");
    useTemporaryFolder(original);
}

// A temporary path longer than the first buffer. The system is played by a stand-in
// for GetTempPathW that answers as documented: the size needed when the path does
// not fit. Into a buffer that is too small it puts the path of another existing
// folder, a decoy, so that code reading a buffer the system did not fill shows.
// Two outcomes are sound: no location (the long path is given up, or its folder
// cannot be made, as on a system without long-path support), or the location under
// the whole long path, asked for again with the size the system named.
std::wstring longTemporaryPath;
std::wstring decoyTemporaryPath;
int temporaryPathCalls = 0;

DWORD WINAPI longGetTempPathW(DWORD bufferLength, LPWSTR buffer) {
    ++temporaryPathCalls;
    const DWORD needed = static_cast<DWORD>(longTemporaryPath.size() + 1);
    if (bufferLength < needed) {
        if (buffer != nullptr && bufferLength > decoyTemporaryPath.size()) {
            decoyTemporaryPath.copy(buffer, decoyTemporaryPath.size());
            buffer[decoyTemporaryPath.size()] = L'\0';
        }
        return needed;
    }
    longTemporaryPath.copy(buffer, longTemporaryPath.size());
    buffer[longTemporaryPath.size()] = L'\0';
    return needed - 1;
}

void chooseUnderLongTemporaryPath(TestReport& report) {
    decoyTemporaryPath = scratchFolder(L"decoy");
    report.Check(CreateDirectoryW(decoyTemporaryPath.c_str(), nullptr) != FALSE, "decoy folder made");
    longTemporaryPath = scratchFolder(L"long");
    CreateDirectoryW((L"\\\\?\\" + longTemporaryPath).c_str(), nullptr);
    while (longTemporaryPath.size() < 300) {
        longTemporaryPath += L"segment-\u00e9\u03a9-0123456789\\";
        CreateDirectoryW((L"\\\\?\\" + longTemporaryPath).c_str(), nullptr);
    }
    report.Check(PathExists(L"\\\\?\\" + longTemporaryPath), "long temporary folder made");
    void* real = ReplaceImport("kernel32.dll", "GetTempPathW", reinterpret_cast<void*>(&longGetTempPathW));
    if (!report.Check(real != nullptr, "GetTempPathW replaced")) return;
    LogLocation location;
    const bool chosen = ChooseLogLocation(kBaseName, location);
    ReplaceImport("kernel32.dll", "GetTempPathW", real);

    report.Check(!PathExists(decoyTemporaryPath + L"Tavrin Desktop"), "nothing made in the decoy folder");
    report.Check(location.filePath.find(WideToUtf8(decoyTemporaryPath)) == std::string::npos,
                 "the decoy is not in the file path: '" + location.filePath + "'");
    if (!chosen) return;  // the long path given up: sound
    report.CheckEqual(temporaryPathCalls, 2, "asked twice: once for the size, once for the path");
    report.CheckEqual(location.filePath, expectedLogPath(longTemporaryPath), "file path, UTF-8, complete");
    report.Check(PathExists(L"\\\\?\\" + longTemporaryPath + L"Tavrin Desktop"),
                 "log folder made under the long path");
}

// A relative temporary folder names a folder under the working directory at
// set-up; the host may change its working directory afterwards.
void relativeTemporaryFolder(TestReport& report, const std::wstring& original) {
    const std::wstring base = scratchFolder(L"relative");
    report.Check(CreateDirectoryW(base.c_str(), nullptr) != FALSE, "scratch folder made");
    std::vector<wchar_t> previous(MAX_PATH * 4, L'\0');
    GetCurrentDirectoryW(static_cast<DWORD>(previous.size()), previous.data());
    report.Check(SetCurrentDirectoryW(base.c_str()) != FALSE, "working directory set");
    report.Check(CreateDirectoryW(L"rel-a", nullptr) != FALSE, "relative temporary folder made");
    useTemporaryFolder(L"rel-a\\");

    LogLocation location;
    const bool chosen = ChooseLogLocation(kBaseName, location);
    SetCurrentDirectoryW(previous.data());
    useTemporaryFolder(original);
    if (!report.Check(chosen, "location chosen")) return;
    report.CheckEqual(location.filePath, expectedLogPath(base + L"rel-a\\"), "file path made absolute");
    report.Check(AppendLogLine(location.filePath, "after the working directory changed\n"),
                 "line written after the working directory changed");
    std::string content;
    report.Check(ReadWholeFile(Utf8ToWide(expectedLogPath(base + L"rel-a\\")), content) &&
                     content == "after the working directory changed\r\n",
                 "the line is in the folder named at set-up: '" + content + "'");
}

// The logger: nothing is written while the location cannot be set up, the set-up is
// tried again at every call, and the file gets its lines with CR LF.
void loggerWritesWithCrLf(TestReport& report) {
    const std::wstring temporary = scratchFolder(L"logger");
    useTemporaryFolder(temporary);
    LOG_INF("[LogLocationTest] dropped: no temporary folder yet");
    report.Check(!PathExists(temporary), "nothing created while the temporary folder is missing");

    report.Check(CreateDirectoryW(temporary.c_str(), nullptr) != FALSE, "temporary folder made");
    const int firstLine = __LINE__ + 1;
    LOG_INF("[LogLocationTest] first line\nsecond physical line %s %zu", "\xc3\xbc", size_t(42));
    const std::wstring file = Utf8ToWide(expectedLogPath(temporary));
    std::string content;
    if (!report.Check(ReadWholeFile(file, content), "log file written under the new temporary folder")) return;

    const std::string expectedEnd = " [" + std::string(BRM_ARCH_TAG) + "] [PID:" +
                                    std::to_string(GetCurrentProcessId()) +
                                    "] [INF] [log_location_test.cpp:" + std::to_string(firstLine) +
                                    "] : [LogLocationTest] first line\r\nsecond physical line \xc3\xbc 42\r\n";
    report.Check(content.size() == expectedEnd.size() + 21 && content[0] == '[' &&
                     content.compare(21, std::string::npos, expectedEnd) == 0,
                 "the one line kept, with CR LF after each part: '" + content + "'");
    report.Check(content.find("dropped") == std::string::npos, "the line before the set-up worked is lost");
    const LogLine parsed = ParseLogLine(content.substr(0, content.find("\r\n")));
    report.Check(parsed.wellFormed && parsed.timestamp.size() == 19, "line layout and timestamp");

    // A second process on the same day appends to the same file.
    std::wstring commandLine = L"\"" + OwnFolder() + L"\\log_location_test.exe\" --child-log";
    std::vector<wchar_t> writable(commandLine.begin(), commandLine.end());
    writable.push_back(L'\0');
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    const bool started = CreateProcessW(nullptr, writable.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                        &startup, &process) != FALSE;
    const DWORD startError = started ? 0 : GetLastError();
    if (!report.Check(started, "second process started, error " + std::to_string(startError))) return;
    WaitForSingleObject(process.hProcess, 30000);
    const DWORD childId = process.dwProcessId;
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    LOG_INF("[LogLocationTest] after the second process");

    report.Check(ReadWholeFile(file, content), "log file read again");
    const std::string childLine =
        "[PID:" + std::to_string(childId) + "] [INF] [log_location_test.cpp:";
    report.Check(content.find(childLine) != std::string::npos && content.find(kChildMessage) != std::string::npos,
                 "the second process's line, with its own process id, is in the same file");
    report.Check(content.find("after the second process\r\n") != std::string::npos, "first process appends after it");
    size_t bareLineFeeds = 0;
    for (size_t i = 0; i < content.size(); ++i) bareLineFeeds += content[i] == '\n' && (i == 0 || content[i - 1] != '\r');
    report.CheckEqual(bareLineFeeds, size_t(0), "line feeds without CR");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--child-log") {
        LOG_INF("%s", kChildMessage);
        return 0;
    }
    TestReport report("log_location");
    const std::wstring original = TemporaryFolder();
    report.Case("location in a fresh temporary folder", [&] { chooseInFreshFolder(report, original); });
    report.Case("temporary folder missing", [&] { chooseWithoutTemporaryFolder(report, original); });
    report.Case("relative temporary folder", [&] { relativeTemporaryFolder(report, original); });
    report.Case("temporary path longer than 260 characters", [&] { chooseUnderLongTemporaryPath(report); });
    report.Case("logger writes CR LF lines, retries the set-up, shares the file",
                [&] { loggerWritesWithCrLf(report); });
    return report.Finish();
}
