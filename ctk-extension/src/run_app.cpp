// Util::runApp: the start of Tavrin Desktop, found from the extension's own
// place inside it: <Tavrin Desktop>/Contents/<folder>/<helper app>/Contents/PlugIns/<extension>.
#include <memory>

#include "bundle.h"
#include "custom_logger.h"
#include "file_url.h"
#include "util.h"
#include "workspace.h"

namespace ctk {

void Util::runApp() {
  if (!selfStartEnabled()) {
    logger().info("App self start not supported");
    return;
  }
  logger().debug("[runApp] Start");
  const std::string bundleDir = NSBundle::mainBundle().bundleURL();
  logger().debug("Bundle dir: " + bundleDir);
  std::string appDir = bundleDir;
  for (int i = 0; i < 6; ++i) appDir = URLByDeletingLastPathComponent(appDir);
  logger().debug("Parent Bundle dir: " + appDir);

  NSWorkspaceOpenConfiguration configuration;
  configuration.hides = true;
  configuration.arguments = {"--background"};
  NSWorkspace::sharedWorkspace().openApplicationAtURL(
      appDir, configuration, [](std::shared_ptr<const NSRunningApplication>, NSErrorRef error) {
        // Runs on the platform's own thread, where nothing would catch an exception:
        // a line that cannot be built for want of memory is dropped.
        try {
          if (error) {
            logger().error("Failed to self start app: " + error->description());
          } else {
            logger().debug("Success app self start");
          }
        } catch (...) {
        }
      });
}

}  // namespace ctk
