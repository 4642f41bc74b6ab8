// In the test build the tool's process snapshot goes through here (the link wraps
// CreateToolhelp32Snapshot): the real snapshot, unless the fake store holds a "fail"
// record for CreateToolhelp32Snapshot, which makes it fail as the system can.

#include <windows.h>
#include <tlhelp32.h>

#include "fake_store.h"

extern "C" HANDLE WINAPI __real_CreateToolhelp32Snapshot(DWORD dwFlags, DWORD th32ProcessID);

extern "C" HANDLE WINAPI __wrap_CreateToolhelp32Snapshot(DWORD dwFlags, DWORD th32ProcessID) {
    bool fails = false;
    try {
        FakeStore store;
        if (store.Load()) {
            fails = store.RecordCall({"CreateToolhelp32Snapshot", "flags=" + FakeHex(dwFlags),
                                      "process=" + std::to_string(th32ProcessID)}) != STATUS_SUCCESS;
            store.Save();
        }
    } catch (...) {
        fails = true;  // a malformed store fails the snapshot rather than the process
    }
    if (fails) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    return __real_CreateToolhelp32Snapshot(dwFlags, th32ProcessID);
}
