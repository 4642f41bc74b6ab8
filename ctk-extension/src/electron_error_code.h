// The desktop's error codes, in the order that indexes the platform code table.
#pragma once

#include <optional>
#include <string>

namespace ctk {

enum class ElectronErrorCode {
  UserCancelled = 0,
  AuthFailed = 1,
  PermissionDenied = 2,
  Unknown = 3,
};

// The case whose raw value is exactly `rawValue` (case-sensitive), or nothing.
std::optional<ElectronErrorCode> ElectronErrorCodeFromRawValue(const std::string& rawValue);
std::string RawValue(ElectronErrorCode code);

}  // namespace ctk
