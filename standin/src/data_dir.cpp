/*
 * Finds and creates the data directory. ResolveDataDir chooses it by precedence, EnsureDirectory
 * creates each path component in turn and then checks the result, and DataDirArgument picks the
 * --data-dir value out of argv without running the full parser.
 */
#include "data_dir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <sys/stat.h>

namespace standin {

std::string ResolveDataDir(const std::string& explicitDir) {
  if (!explicitDir.empty()) return explicitDir;
  const char* fromEnvironment = std::getenv("TAVRIN_STANDIN_DIR");
  if (fromEnvironment != nullptr && *fromEnvironment != '\0') return fromEnvironment;
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return std::string(home) + "/.tavrin-desktop-standin";
  return "";
}

bool EnsureDirectory(const std::string& path, std::string& error) {
  if (path.empty()) {
    error = "no data directory";
    return false;
  }
  // Starting the search at index 1 skips a leading "/". For "/a/b" the prefixes are "/a" and then
  // "/a/b", each passed to mkdir with EEXIST ignored.
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string prefix = path.substr(0, slash);
    if (!prefix.empty() && mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
      error = "cannot create " + prefix + ": " + std::strerror(errno);
      return false;
    }
    if (slash == std::string::npos) break;
  }
  // EEXIST is also reported for an existing non-directory, so this stat confirms that the final
  // path really is a directory.
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    error = path + " is not a directory";
    return false;
  }
  return true;
}

std::string DataDirArgument(int argc, const char* const argv[]) {
  const std::string_view option = "--data-dir";
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == option && i + 1 < argc) return argv[i + 1];
  }
  return "";
}

}  // namespace standin
