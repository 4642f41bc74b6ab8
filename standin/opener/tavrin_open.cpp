// tavrin-open: this platform's counterpart of the system application opener,
// used to start Tavrin Desktop by bundle identifier:
//   tavrin-open -b <bundle id> --args <arguments...>
// For the bundle identifier the libraries are built with, it starts the
// Tavrin Desktop stand-in (tests and demonstrations only) that lies beside
// it, detached, and returns at once. Any other bundle identifier is unknown.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <climits>
#include <unistd.h>

#include "build_config.h"
#include "data_dir.h"
#include "detached_launch.h"

namespace {

constexpr char kStandinProgram[] = "tavrin-desktop-standin";
constexpr char kLogFileName[] = "standin.log";

int usage() {
  std::fprintf(stderr, "usage: tavrin-open -b <bundle identifier> [--args <arguments...>]\n");
  return 1;
}

std::string ownDirectory() {
  char path[PATH_MAX + 1] = {};
  const ssize_t length = readlink("/proc/self/exe", path, PATH_MAX);
  if (length <= 0) return "";
  std::string executable(path, static_cast<std::size_t>(length));
  const std::size_t slash = executable.rfind('/');
  return slash == std::string::npos ? "." : executable.substr(0, slash);
}

// The stand-in's log file goes into its data directory, when that exists or
// can be made.
std::string logPathFor(const std::vector<std::string>& arguments) {
  std::vector<const char*> argv{kStandinProgram};
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  const std::string dataDir = standin::ResolveDataDir(
      standin::DataDirArgument(static_cast<int>(argv.size()), argv.data()));
  std::string error;
  return standin::EnsureDirectory(dataDir, error) ? dataDir + "/" + kLogFileName : "";
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 3 || std::strcmp(argv[1], "-b") != 0) return usage();
  const std::string bundleId = argv[2];
  std::vector<std::string> arguments;
  if (argc > 3) {
    if (std::strcmp(argv[3], "--args") != 0) return usage();
    arguments.assign(argv + 4, argv + argc);
  }
  if (bundleId != BRM_BUNDLE_ID) {
    std::fprintf(stderr,
                 "tavrin-open: Unable to find application with bundle identifier %s\n",
                 bundleId.c_str());
    return 1;
  }
  const std::string program = ownDirectory() + "/" + kStandinProgram;
  std::string error;
  if (!standin::LaunchDetached(program, arguments, logPathFor(arguments), error)) {
    std::fprintf(stderr, "tavrin-open: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
