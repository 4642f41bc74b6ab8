/*
 * Fetches one string member from params; a non-object, a missing member or a non-string value all
 * yield nullopt.
 */
#include "request_params.h"

namespace standin {

std::optional<std::string> StringParam(const nlohmann::json& params, const char* name) {
  if (!params.is_object()) return std::nullopt;
  const auto member = params.find(name);
  if (member == params.end() || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

}  // namespace standin
