// The container of an application group: a folder that the applications and
// extensions of the group share.
#pragma once

#include <optional>
#include <string>

// The container's location for `groupIdentifier` (made when absent), or
// nothing when the system gives none.
std::optional<std::string> containerURLForSecurityApplicationGroupIdentifier(const std::string& groupIdentifier);
