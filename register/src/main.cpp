// Bramor.Nolt.Register: registers Tavrin.Ksp with CNG, removes it, lists the registered
// providers or stops Tavrin Desktop. One command per run; only the first argument counts.

#include <cwchar>

#include "commands.h"
#include "tool_output.h"

int wmain(int argc, wchar_t* argv[]) {
    if (argc < 2) {
        EnumerateProviders();
        return 0;
    }
    const wchar_t* command = argv[1];
    if (_wcsicmp(command, L"-register") == 0) return RegisterProvider();
    if (_wcsicmp(command, L"-unregister") == 0) return UnregisterProvider();
    if (_wcsicmp(command, L"-enum") == 0) {
        EnumerateProviders();
        return 0;
    }
    if (_wcsicmp(command, L"-stop") == 0) {
        StopDesktop();
        return 0;
    }
    PrintLine({L"Unrecognized command \"", command, L"\""});
    return PrintUsage();
}
