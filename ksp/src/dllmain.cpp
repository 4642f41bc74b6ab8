// The DLL entry function: the context is made while the DLL is attached and
// destroyed, with its key objects, when it is detached.
#include <windows.h>

#include "context.h"
#include "logger.h"

BOOL WINAPI DllMain(HINSTANCE, DWORD fdwReason, LPVOID) {
    try {
        switch (fdwReason) {
            case DLL_PROCESS_ATTACH:
                LOG_INF("DLL_PROCESS_ATTACH");
                LOG_INF("Process: %s", KspContext::Instance().ProcessName().c_str());
                break;
            case DLL_PROCESS_DETACH:
                LOG_INF("DLL_PROCESS_DETACH");
                LOG_INF("Process: %s", KspContext::Instance().ProcessName().c_str());
                KspContext::Destroy();
                break;
            default:
                break;
        }
    } catch (...) {
        // Out of memory while the context is made: the first entry that needs it tries again.
    }
    return TRUE;
}
