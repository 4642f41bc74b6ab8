// The one application this machine knows how to open is Tavrin Desktop, at the
// location fixed by the build: it is opened through the application opener
// (the project's tavrin-open, which starts the stand-in), by its bundle
// identifier. The opener runs on a thread of its own, whose end calls the
// completion.
#include "workspace.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform_build_config.h"

extern char** environ;

namespace {

std::string withoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Runs the opener to its end; an error text, or empty on success.
std::string runOpener(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {CTK_PLATFORM_APP_OPENER, "-b", CTK_PLATFORM_DESKTOP_BUNDLE_ID, "--args"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> pointers;
  for (auto& argument : argv) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  pid_t child = -1;
  const int spawned = posix_spawn(&child, pointers[0], nullptr, nullptr, pointers.data(), environ);
  if (spawned != 0) return std::string("cannot run the application opener: ") + std::strerror(spawned);
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return "lost the application opener";
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the application opener failed";
  return "";
}

}  // namespace

NSWorkspace& NSWorkspace::sharedWorkspace() {
  static NSWorkspace* const workspace = new NSWorkspace;
  return *workspace;
}

void NSWorkspace::openApplicationAtURL(const std::string& applicationURL,
                                       const NSWorkspaceOpenConfiguration& configuration,
                                       NSWorkspaceOpenCompletion completion) {
  const bool known = withoutTrailingSlash(applicationURL) == withoutTrailingSlash(CTK_PLATFORM_DESKTOP_APP_PATH);
  auto open = [known, applicationURL, arguments = configuration.arguments, completion] {
    if (!known) {
      completion(nullptr, std::make_shared<const NSError>(
                              NSCocoaErrorDomain, 260,
                              NSErrorUserInfo{{NSLocalizedDescriptionKey,
                                               "The application at " + applicationURL + " cannot be found."}}));
      return;
    }
    const std::string failure = runOpener(arguments);
    if (!failure.empty()) {
      completion(nullptr, std::make_shared<const NSError>(NSCocoaErrorDomain, 256,
                                                          NSErrorUserInfo{{NSLocalizedDescriptionKey, failure}}));
      return;
    }
    completion(std::make_shared<const NSRunningApplication>(NSRunningApplication{CTK_PLATFORM_DESKTOP_BUNDLE_ID}),
               nullptr);
  };
  try {
    std::thread(std::move(open)).detach();
  } catch (const std::exception& error) {  // no thread to be had: report at once
    completion(nullptr, std::make_shared<const NSError>(NSCocoaErrorDomain, 256,
                                                        NSErrorUserInfo{{NSLocalizedDescriptionKey, error.what()}}));
  }
}
