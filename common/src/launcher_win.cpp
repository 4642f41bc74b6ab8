// Windows start of Tavrin Desktop: the installed executable under the user's local
// application-data folder, else the packaged app. Only fires the start; the caller's
// retry shows whether it worked.

#include "util.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "build_config.h"
#include "logger.h"
#include "utf16_text_win.h"

namespace {

const wchar_t kAppFolderName[] = L"tavrin_desktop";
const wchar_t kAppExecutableName[] = L"Tavrin Desktop.exe";
const char kAppFamilyName[] = BRM_APP_FAMILY_NAME;

// Paths are handled as UTF-16 so that any profile folder name survives;
// log lines carry them as UTF-8.
void tryLaunchAppExe(const std::wstring& path) {
    const std::string pathUtf8 = Utf16ToUtf8(path);
    LOG_INF("[tryLaunchAppExe] Starting app attempt on path: %s", pathUtf8.c_str());

    const std::wstring commandLineText = L"\"" + path + L"\" --background";
    std::vector<wchar_t> commandLine(commandLineText.begin(), commandLineText.end());
    commandLine.push_back(L'\0');

    STARTUPINFOW startupInfo{};
    startupInfo.cb = sizeof(startupInfo);
    PROCESS_INFORMATION processInfo{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startupInfo, &processInfo)) {
        LOG_ERR("[tryLaunchAppExe] Failed to start application. Error: %d", static_cast<int>(GetLastError()));
        return;
    }
    LOG_INF("[tryLaunchAppExe] Application started: %s", pathUtf8.c_str());
    CloseHandle(processInfo.hProcess);
    CloseHandle(processInfo.hThread);
}

// COM for one shell call on the caller's thread, which the shell needs for a
// "shell:" target. A thread without COM gets a single-threaded apartment for
// the call and loses it afterwards; a thread the host already set up (in either
// apartment kind) is used as it is, and only our own initialisation is undone.
class ComForThisCall {
public:
    ComForThisCall() {
        const HRESULT result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        // S_FALSE too counts one initialisation that needs its CoUninitialize;
        // RPC_E_CHANGED_MODE (the host's multithreaded apartment) does not.
        initialized_ = SUCCEEDED(result);
        if (FAILED(result) && result != RPC_E_CHANGED_MODE) {
            LOG_ERR("[tryLaunchAppPackage] COM initialisation failed: 0x%08lX", static_cast<unsigned long>(result));
        }
    }
    ~ComForThisCall() {
        if (initialized_) CoUninitialize();
    }
    ComForThisCall(const ComForThisCall&) = delete;
    ComForThisCall& operator=(const ComForThisCall&) = delete;

private:
    bool initialized_ = false;
};

void tryLaunchAppPackage() {
    const std::string familyName = kAppFamilyName;
    if (familyName.empty()) {
        LOG_INF("[tryLaunchAppPackage] App does not have family name config value, abort launch");
        return;
    }
    const std::string target = "shell:AppsFolder\\" + familyName + "!App";
    LOG_INF("[tryLaunchAppPackage] Try shell execute for: %s", target.c_str());
    const std::wstring wideTarget = Utf8ToUtf16(target);
    HINSTANCE result = nullptr;
    {
        const ComForThisCall com;
        result = ShellExecuteW(nullptr, L"open", wideTarget.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    }
    LOG_INF("[tryLaunchAppPackage] ShellExecute returned: %p", static_cast<void*>(result));
}

}  // namespace

void Util::EnsureAppStarted() {
    wchar_t localAppData[MAX_PATH] = {};
    const HRESULT folderResult =
        SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, localAppData);
    if (FAILED(folderResult)) {
        LOG_ERR("[EnsureAppStarted] Error on get LOCALAPPDATA path: %ld", static_cast<long>(folderResult));
        return;
    }

    const std::wstring path =
        std::wstring(localAppData) + L"\\" + kAppFolderName + L"\\" + kAppExecutableName;
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
        LOG_INF("[EnsureAppStarted] App executable found, try launch with executable");
        tryLaunchAppExe(path);
        return;
    }
    LOG_INF("[EnsureAppStarted] App executable not found on: %s", Utf16ToUtf8(path).c_str());
    LOG_INF("[EnsureAppStarted] Try launch as App Store app");
    tryLaunchAppPackage();
}
