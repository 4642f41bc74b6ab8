/*
 * Gives the Windows test hosts the names a loaded DLL exports, read straight from its export
 * directory in memory, and the helpers that bring up the desktop application's named pipe.
 * PrepareDesktopChannel takes one of two paths. It either waits for a relay that is already
 * serving the pipe, or it ends running copies of the application, copies the relay to the path
 * InstalledAppPath builds, and confirms that no pipe is served yet, leaving the launcher to start
 * it. The header makes it the first case of a host program.
 */
#include "host_setup.h"

#include <shlobj.h>
#include <tlhelp32.h>

const char kDesktopPipeName[] = "\\\\.\\pipe\\tavrin-ksp-pipe";

std::set<std::string> ExportedNames(HMODULE module) {
    std::set<std::string> names;
    auto* base = reinterpret_cast<const unsigned char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    // A loaded module's handle is its base address, and e_lfanew is the offset from there to the
    // NT headers.
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    // A DLL with no export directory yields an empty set.
    if (directory.VirtualAddress == 0) return names;
    const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + directory.VirtualAddress);
    const auto* nameOffsets = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
        // AddressOfNames holds offsets from the base to NUL-terminated names; the set sorts them
        // and drops duplicates.
        names.insert(reinterpret_cast<const char*>(base + nameOffsets[i]));
    }
    // When the function count differs from the name count (say 69 functions and 68 names), the
    // placeholder is added once, whatever the gap.
    if (exports->NumberOfFunctions != exports->NumberOfNames) names.insert("<export without a name>");
    return names;
}

bool WaitForDesktopPipe(unsigned timeoutMs) {
    // The 64-bit tick count does not wrap, so adding the timeout cannot overflow into a deadline
    // in the past.
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    do {
        // With no pipe at all, WaitNamedPipeA fails at once, so the Sleep keeps the loop from
        // spinning. It blocks up to one second only when the pipe exists but every instance is
        // busy.
        if (WaitNamedPipeA(kDesktopPipeName, 1000)) return true;
        Sleep(100);
    } while (GetTickCount64() < deadline);
    return false;
}

std::wstring InstalledAppPath() {
    wchar_t folder[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder))) return {};
    return std::wstring(folder) + L"\\tavrin_desktop\\Tavrin Desktop.exe";
}

namespace {

// Ends every running "Tavrin Desktop.exe" (a relay that an earlier test had started).
void stopRunningDesktops() {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (_wcsicmp(entry.szExeFile, L"Tavrin Desktop.exe") != 0) continue;
        // SYNCHRONIZE is needed for the wait below. Processes that cannot be opened are skipped
        // rather than ending the scan.
        const HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, entry.th32ProcessID);
        if (process == nullptr) continue;
        TerminateProcess(process, 0);
        // The wait lets the process exit fully, so its executable file is no longer in use when it
        // is overwritten by the copy in PrepareDesktopChannel.
        WaitForSingleObject(process, 10000);
        CloseHandle(process);
    }
    CloseHandle(snapshot);
}

}  // namespace

void PrepareDesktopChannel(TestReport& report, bool selfStart, const std::wstring& relay) {
    if (!selfStart) {
        report.Case("pipe served", [&] { report.Check(WaitForDesktopPipe(30000), "relay's pipe appeared"); });
        return;
    }
    report.Case("relay installed as Tavrin Desktop, pipe absent", [&] {
        stopRunningDesktops();
        const std::wstring target = InstalledAppPath();
        if (!report.Check(!target.empty(), "local application-data folder")) return;
        // The return value is ignored, so a folder that already exists does not stop the copy.
        CreateDirectoryW(target.substr(0, target.rfind(L'\\')).c_str(), nullptr);
        report.Check(CopyFileW(relay.c_str(), target.c_str(), FALSE) != FALSE, "relay copied");
        // A zero timeout tests for existence only: a missing pipe sets ERROR_FILE_NOT_FOUND, while
        // a served but busy pipe reports a different error.
        report.Check(!WaitNamedPipeA(kDesktopPipeName, 0) && GetLastError() == ERROR_FILE_NOT_FOUND, "no pipe yet");
    });
}
