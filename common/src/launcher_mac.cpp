// Util::EnsureAppStarted on macOS: asks the system's application opener to start
// Tavrin Desktop in the background and does not wait for it to be ready.
#include <cstdlib>
#include <string>

#include "build_config.h"
#include "logger.h"
#include "util.h"

void Util::EnsureAppStarted() {
    const std::string command =
        std::string(BRM_APP_OPENER) + " -b '" + BRM_BUNDLE_ID + "' --args --background";
    LOG_INF("[EnsureAppStarted] Launching app: %s", command.c_str());
    const int result = std::system(command.c_str());
    LOG_INF("[EnsureAppStarted] open returned: %d", result);
}
