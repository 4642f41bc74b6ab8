/*
 * Paths are handled as plain text. Trailing slashes are trimmed before cutting, a bare name such
 * as "abc" gives "..", and appending adds a slash only when none is already there.
 */
#include "file_url.h"

std::string URLByDeletingLastPathComponent(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const auto slash = trimmed.rfind('/');
  if (slash == std::string::npos) return "..";
  if (slash == 0) return "/";
  return trimmed.substr(0, slash);
}

std::string URLByAppendingPathComponent(const std::string& path, const std::string& component) {
  if (path.empty()) return component;
  return path.back() == '/' ? path + component : path + "/" + component;
}
