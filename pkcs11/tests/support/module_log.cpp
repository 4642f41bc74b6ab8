#include "module_log.h"

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace p11test {
namespace {

std::string logFilePath() {
    const char* tmp = std::getenv("TMPDIR");
    const std::string directory = std::string(tmp != nullptr ? tmp : "/tmp") + "/Tavrin Desktop";
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr) return "";
    std::string found;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.rfind("tavrin_desktopP11_", 0) == 0) found = directory + "/" + name;
    }
    closedir(dir);
    return found;
}

std::string wholeLog() {
    const std::string path = logFilePath();
    if (path.empty()) return "";
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

ModuleLog::ModuleLog() : mark(wholeLog().size()) {}

std::string ModuleLog::NewText() const {
    const std::string text = wholeLog();
    return mark <= text.size() ? text.substr(mark) : text;
}

}  // namespace p11test
