// Set-up shared by the launcher tests: the per-user "Local AppData" folder pointed
// at a scratch folder whose names have characters outside every ANSI code page.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// Sets the per-user "Local AppData" folder for a test and puts the old value back.
class LocalAppDataOverride {
public:
    LocalAppDataOverride();
    ~LocalAppDataOverride();
    LocalAppDataOverride(const LocalAppDataOverride&) = delete;
    LocalAppDataOverride& operator=(const LocalAppDataOverride&) = delete;

    bool Set(const std::wstring& folder);

private:
    HKEY key_ = nullptr;
    DWORD type_ = REG_SZ;
    std::vector<BYTE> saved_;
    bool hadValue_ = false;
};

// Where the launcher looks for the installed Tavrin Desktop under the scratch folder.
struct LauncherScratch {
    std::wstring localAppData;
    std::wstring appFolder;
    std::wstring executable;
    std::string executableUtf8;
};

// Makes the scratch "Local AppData" folder (not the application's folder in it).
LauncherScratch MakeLauncherScratch();
