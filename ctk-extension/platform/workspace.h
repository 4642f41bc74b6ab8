// The workspace: opens an application at a location, with a configuration,
// and reports the outcome later through a completion.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform_error.h"

struct NSWorkspaceOpenConfiguration {
  bool hides = false;
  std::vector<std::string> arguments;
};

struct NSRunningApplication {
  std::string bundleIdentifier;
};

// Called once, on a thread of the system's choosing, with the running
// application or an error.
using NSWorkspaceOpenCompletion =
    std::function<void(std::shared_ptr<const NSRunningApplication> application, NSErrorRef error)>;

class NSWorkspace {
 public:
  static NSWorkspace& sharedWorkspace();
  // Returns at once; the completion follows.
  void openApplicationAtURL(const std::string& applicationURL, const NSWorkspaceOpenConfiguration& configuration,
                            NSWorkspaceOpenCompletion completion);

 private:
  NSWorkspace() = default;
};
