// Stands in for Tavrin Desktop's executable in the launcher tests: writes how it
// was started (its command line, then each argument as the system splits it, one
// per line, UTF-8) to "launched.txt" next to itself, and exits.

#include <windows.h>
#include <shellapi.h>

#include <string>

#include "wide_text.h"

int main() {
    std::string record = WideToUtf8(GetCommandLineW()) + "\n";
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 0; arguments != nullptr && i < count; ++i) record += WideToUtf8(arguments[i]) + "\n";
    LocalFree(arguments);

    // Written under another name first, so a reader never sees half a record.
    const std::wstring folder = OwnFolder();
    const std::wstring partial = folder + L"\\launched.partial";
    const std::wstring finished = folder + L"\\launched.txt";
    if (!WriteWholeFile(partial, record)) return 1;
    return MoveFileExW(partial.c_str(), finished.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
