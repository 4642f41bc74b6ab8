/*
 * Points the current user's Local AppData shell folder at a scratch folder during a test and puts
 * it back afterwards. It also builds that scratch tree with non-ASCII names. LocalAppDataOverride
 * saves the current value and its type when constructed. Set writes the new folder, and the
 * destructor restores the saved bytes, or deletes the value when none existed, so the object must
 * outlive every step that relies on the override.
 */
#include "launcher_scratch.h"

#include "wide_text.h"

namespace {

const wchar_t kShellFoldersKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
const wchar_t kLocalAppDataValue[] = L"Local AppData";

}  // namespace

LocalAppDataOverride::LocalAppDataOverride() {
    RegOpenKeyExW(HKEY_CURRENT_USER, kShellFoldersKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key_);
    DWORD size = 0;
    // The first query, with a null buffer, only reports the size in bytes. The second query reads
    // the data and the type, so a REG_EXPAND_SZ value is restored as REG_EXPAND_SZ.
    if (RegQueryValueExW(key_, kLocalAppDataValue, nullptr, &type_, nullptr, &size) == ERROR_SUCCESS) {
        saved_.resize(size);
        hadValue_ =
            RegQueryValueExW(key_, kLocalAppDataValue, nullptr, &type_, saved_.data(), &size) == ERROR_SUCCESS;
    }
}

LocalAppDataOverride::~LocalAppDataOverride() {
    // Restoring the exact saved bytes and type undoes Set even when the original held unexpanded
    // variables.
    if (hadValue_) {
        RegSetValueExW(key_, kLocalAppDataValue, 0, type_, saved_.data(), static_cast<DWORD>(saved_.size()));
    } else {
        RegDeleteValueW(key_, kLocalAppDataValue);
    }
    RegCloseKey(key_);
}

bool LocalAppDataOverride::Set(const std::wstring& folder) {
    // The size is in bytes and includes the terminator; a 10-character folder is written as 22
    // bytes.
    return RegSetValueExW(key_, kLocalAppDataValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                          static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

LauncherScratch MakeLauncherScratch() {
    LauncherScratch scratch;
    // The process id and tick count keep the roots of repeated or parallel runs apart. The name
    // puts non-ASCII letters into the path of every folder below the temporary one.
    const std::wstring root = TemporaryFolder() + L"launcher-\u00e9\u03a9\u0434-" +
                              std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount64());
    scratch.localAppData = root + L"\\Local \u00fcber \u6587";
    scratch.appFolder = scratch.localAppData + L"\\tavrin_desktop";
    scratch.executable = scratch.appFolder + L"\\Tavrin Desktop.exe";
    scratch.executableUtf8 = WideToUtf8(scratch.executable);
    // Only the root and the Local AppData folder are created here; appFolder and the executable
    // are not.
    CreateDirectoryW(root.c_str(), nullptr);
    CreateDirectoryW(scratch.localAppData.c_str(), nullptr);
    return scratch;
}
