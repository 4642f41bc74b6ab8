// What the host programs of the Windows DLLs share: the names a loaded DLL exports,
// Tavrin Desktop's pipe, and the two ways a host finds Tavrin Desktop (the relay
// already serving the pipe, or the relay installed where the launcher starts it).
#pragma once

#include <windows.h>

#include <set>
#include <string>

#include "test_report.h"

// The names in the export table of a loaded DLL; "<export without a name>" is
// added when an export has no name.
std::set<std::string> ExportedNames(HMODULE module);

// Tavrin Desktop's named pipe.
extern const char kDesktopPipeName[];
// Waits up to `timeoutMs` until the pipe is served.
bool WaitForDesktopPipe(unsigned timeoutMs);

// "<local application data>\tavrin_desktop\Tavrin Desktop.exe"; empty when the folder is unknown.
std::wstring InstalledAppPath();

// The first case of a host program. Self-start: ends any running Tavrin Desktop,
// installs `relay` as Tavrin Desktop and checks that the pipe is absent. Otherwise:
// waits for the relay's pipe.
void PrepareDesktopChannel(TestReport& report, bool selfStart, const std::wstring& relay);
