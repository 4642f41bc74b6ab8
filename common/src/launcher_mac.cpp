// Util::EnsureAppStarted on macOS: asks the system's application opener to start
// Tavrin Desktop in the background and does not wait for it to be ready.
#include <cstdlib>
#include <string>

#include "build_config.h"
#include "logger.h"
#include "util.h"

namespace {

// `text` as one word of a POSIX shell command: in single quotes, each single
// quote inside written as '\''. Nothing in it is expanded or split.
std::string shellWord(const std::string& text) {
    std::string word = "'";
    for (const char c : text) {
        if (c == '\'') {
            word += "'\\''";
        } else {
            word += c;
        }
    }
    return word + "'";
}

}  // namespace

void Util::EnsureAppStarted() {
    // Every part is quoted: the opener's path may hold blanks or quotes.
    std::string command = shellWord(BRM_APP_OPENER);
    for (const char* argument : {"-b", BRM_BUNDLE_ID, "--args", "--background"}) {
        command += ' ' + shellWord(argument);
    }
    LOG_INF("[EnsureAppStarted] Launching app: %s", command.c_str());
    const int result = std::system(command.c_str());
    LOG_INF("[EnsureAppStarted] open returned: %d", result);
}
