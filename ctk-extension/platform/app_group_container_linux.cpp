// Group containers are folders under "$HOME/Library/Group Containers"; without
// a home folder there is no container.
#include "app_group_container.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

std::optional<std::string> containerURLForSecurityApplicationGroupIdentifier(const std::string& groupIdentifier) {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0' || groupIdentifier.empty()) return std::nullopt;
  const std::filesystem::path container = std::filesystem::path(home) / "Library" / "Group Containers" / groupIdentifier;
  std::error_code error;
  std::filesystem::create_directories(container, error);
  if (error || !std::filesystem::is_directory(container, error)) return std::nullopt;
  return container.string();
}
