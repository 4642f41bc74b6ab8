// -stop: terminates every running process whose executable is Tavrin Desktop's.

#include <windows.h>
#include <tlhelp32.h>

#include <cwchar>

#include "commands.h"
#include "tool_output.h"

void StopDesktop() {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        PrintErrorLine({L"Failed to create process snapshot."});
        return;
    }
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (_wcsicmp(entry.szExeFile, BRM_DESKTOP_EXECUTABLE) != 0) continue;
        // A process that cannot be opened or terminated is passed over in silence.
        const HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, entry.th32ProcessID);
        if (process == nullptr) continue;
        TerminateProcess(process, 0);
        CloseHandle(process);
    }
    CloseHandle(snapshot);
}
