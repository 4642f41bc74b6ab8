// Run under several file names by the test script: checks that the process name
// that goes into requests is the executable's file name as UTF-8.
//   process_name_probe.exe <expected name as hex of its UTF-8 bytes>
//   process_name_probe.exe --cut <hex> <hex>
// With --cut the executable's path is longer than the 260 units that the process
// name is read into: the name is taken from the path as the system cut it, so it is
// the beginning of the file name. Systems cut to 259 units and a terminator, or to
// 260 units without one; the two names that follow are the ones these give.

#include <windows.h>

#include <string>
#include <vector>

#include "test_report.h"
#include "util.h"
#include "wide_text.h"

namespace {

std::wstring ownFileName() {
    std::vector<wchar_t> path(32768);
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    const std::wstring modulePath(path.data(), length);
    return modulePath.substr(modulePath.find_last_of(L"\\/") + 1);
}

size_t ownPathLength() {
    std::vector<wchar_t> path(32768);
    return GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
}

bool validUtf8(const std::string& text) {
    return text.empty() || MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                               static_cast<int>(text.size()), nullptr, 0) > 0;
}

void fullName(TestReport& report, const std::string& expectedHex) {
    const std::string name = Util::GetProcessName();
    report.CheckEqual(ToHex(name), expectedHex, "process name bytes (hex)");
    report.Check(validUtf8(name), "process name is valid UTF-8");
    report.Check(Utf8ToWide(name) == ownFileName(), "process name matches the module's file name");
    report.Check(name.size() >= 4 && name.compare(name.size() - 4, 4, ".exe") == 0, "extension kept");
}

void cutName(TestReport& report, const std::vector<std::string>& acceptedHex) {
    report.Check(ownPathLength() > MAX_PATH, "module path longer than " + std::to_string(MAX_PATH) +
                                                 " units: " + std::to_string(ownPathLength()));
    const std::string name = Util::GetProcessName();
    const std::string hex = ToHex(name);
    bool accepted = false;
    std::string choices;
    for (const std::string& candidate : acceptedHex) {
        accepted = accepted || hex == candidate;
        choices += (choices.empty() ? "'" : " or '") + candidate + "'";
    }
    report.Check(accepted, "process name bytes (hex): got '" + hex + "', expected " + choices);
    report.Check(validUtf8(name), "process name is valid UTF-8");
    const std::wstring wideName = Utf8ToWide(name);
    const std::wstring fileName = ownFileName();
    const bool beginning = !wideName.empty() && wideName.size() < fileName.size() &&
                           fileName.compare(0, wideName.size(), wideName) == 0;
    report.Check(beginning, "process name is the beginning of the module's file name");
}

}  // namespace

int main(int argc, char** argv) {
    TestReport report("process_name");
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (!arguments.empty() && arguments[0] == "--cut") {
        report.Case("name from a path longer than the buffer",
                    [&] { cutName(report, std::vector<std::string>(arguments.begin() + 1, arguments.end())); });
    } else {
        report.Case("name as UTF-8", [&] { fullName(report, arguments.empty() ? "" : arguments[0]); });
    }
    return report.Finish();
}
