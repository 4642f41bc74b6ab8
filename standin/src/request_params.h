// Reading the members of a command's "params".
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace standin {

// The string member `name` of `params`, when `params` is an object holding it.
std::optional<std::string> StringParam(const nlohmann::json& params, const char* name);

}  // namespace standin
