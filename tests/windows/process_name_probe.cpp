// Run under several file names by the test script: checks that the process name
// that goes into requests is the executable's file name as UTF-8.
//   process_name_probe.exe <expected name as hex of its UTF-8 bytes>

#include <windows.h>

#include <string>
#include <vector>

#include "test_report.h"
#include "util.h"
#include "wide_text.h"

int main(int argc, char** argv) {
    TestReport report("process_name");
    const std::string expectedHex = argc > 1 ? argv[1] : "";
    report.Case("name as UTF-8", [&] {
        const std::string name = Util::GetProcessName();
        report.CheckEqual(ToHex(name), expectedHex, "process name bytes (hex)");

        // Valid UTF-8 that converts back to the last part of the module path.
        const bool valid = name.empty() ||
                           MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(),
                                               static_cast<int>(name.size()), nullptr, 0) > 0;
        report.Check(valid, "process name is valid UTF-8");
        std::vector<wchar_t> path(32768);
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        const std::wstring modulePath(path.data(), length);
        const std::wstring fileName = modulePath.substr(modulePath.find_last_of(L"\\/") + 1);
        report.Check(Utf8ToWide(name) == fileName, "process name matches the module's file name");
        report.Check(name.size() >= 4 && name.compare(name.size() - 4, 4, ".exe") == 0, "extension kept");
    });
    return report.Finish();
}
