/*
 * Converts between ElectronErrorCode cases and their raw texts through one table indexed by the
 * case value.
 */
#include "electron_error_code.h"

namespace ctk {

namespace {
constexpr const char* kRawValues[] = {"UserCancelled", "AuthFailed", "PermissionDenied", "Unknown"};
}

std::optional<ElectronErrorCode> ElectronErrorCodeFromRawValue(const std::string& rawValue) {
  // The index of the matching text is the case, so "AuthFailed" gives 1.
  for (int position = 0; position < 4; ++position) {
    if (rawValue == kRawValues[position]) return static_cast<ElectronErrorCode>(position);
  }
  return std::nullopt;
}

std::string RawValue(ElectronErrorCode code) { return kRawValues[static_cast<int>(code)]; }

}  // namespace ctk
