// The DLL entry function: the context is made while the DLL is attached and
// destroyed, with its key objects, when the DLL is unloaded.
#include <windows.h>

#include "context.h"
#include "logger.h"
#include "util.h"

namespace {

// FreeLibrary: the process goes on, so everything the provider holds is given back.
void detachFromLiveProcess() {
    LOG_INF("DLL_PROCESS_DETACH");
    LOG_INF("Process: %s", KspContext::Instance().ProcessName().c_str());
    KspContext::Destroy();
}

// The process is ending. The system has already ended every other thread wherever
// it was, so a lock one of them held is never let go: nothing here waits for a
// lock. The detach lines are dropped when the logger is held, the context is not
// made if it is missing, and nothing is freed, as the system takes the memory back.
void detachFromEndingProcess() {
    LOG_INF_NO_WAIT("DLL_PROCESS_DETACH");
    const KspContext* const context = KspContext::Existing();
    LOG_INF_NO_WAIT("Process: %s", context != nullptr ? context->ProcessName().c_str() : Util::GetProcessName().c_str());
}

}  // namespace

BOOL WINAPI DllMain(HINSTANCE, DWORD fdwReason, LPVOID lpvReserved) {
    try {
        switch (fdwReason) {
            case DLL_PROCESS_ATTACH:
                LOG_INF("DLL_PROCESS_ATTACH");
                LOG_INF("Process: %s", KspContext::Instance().ProcessName().c_str());
                break;
            case DLL_PROCESS_DETACH:
                // lpvReserved is set when the process is ending, NULL on FreeLibrary.
                if (lpvReserved != nullptr) {
                    detachFromEndingProcess();
                } else {
                    detachFromLiveProcess();
                }
                break;
            default:
                break;
        }
    } catch (...) {
        // Out of memory while the context is made: the first entry that needs it tries again.
    }
    return TRUE;
}
