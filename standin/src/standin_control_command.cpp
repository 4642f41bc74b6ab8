/*
 * Passes the control params to SigningFaults; any problem it reports becomes an invalid-request
 * failure, and otherwise the result is an empty object.
 */
#include "commands.h"

namespace standin {

CommandOutcome StandinControlCommand(SigningFaults& faults, const nlohmann::json& params) {
  const std::string problem = faults.Configure(params);
  if (!problem.empty()) return CommandOutcome::Failed(kInvalidRequest, problem);
  return CommandOutcome::Done(nlohmann::json::object());
}

}  // namespace standin
