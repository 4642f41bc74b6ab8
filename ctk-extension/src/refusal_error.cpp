#include "refusal_error.h"

#include <cstdint>
#include <utility>

#include "electron_error_code.h"

namespace ctk {

namespace {

// Indexed by the position of the ElectronErrorCode case.
constexpr std::int64_t kDesktopErrorCodes[] = {
    -128,    // UserCancelled: errSecUserCanceled
    -25293,  // AuthFailed: errSecAuthFailed
    -67843,  // PermissionDenied: errSecNotTrusted
    -4960,   // Unknown and any other text: errSecCoreFoundationUnknown
};

}  // namespace

NSError RefusalError(CommandResponse response) {
  // Inserted one by one: a map made from a list of entries would copy them.
  NSErrorUserInfo userInfo;
  userInfo.emplace(NSLocalizedDescriptionKey, std::move(response.error).value_or("Erro inesperado"));
  userInfo.emplace(NSLocalizedRecoverySuggestionErrorKey, "Verifique os logs da aplicação");
  if (!response.errorCode) return NSError(TKErrorDomain, TKErrorCodeCommunicationError, std::move(userInfo));
  const ElectronErrorCode code = ElectronErrorCodeFromRawValue(*response.errorCode).value_or(ElectronErrorCode::Unknown);
  return NSError(NSCocoaErrorDomain, kDesktopErrorCodes[static_cast<int>(code)], std::move(userInfo));
}

}  // namespace ctk
