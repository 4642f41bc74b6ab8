#include "refusal_error.h"

#include <cstdint>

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

NSError RefusalError(const CommandResponse& response) {
  const NSErrorUserInfo userInfo = {
      {NSLocalizedDescriptionKey, response.error.value_or("Erro inesperado")},
      {NSLocalizedRecoverySuggestionErrorKey, "Verifique os logs da aplicação"},
  };
  if (!response.errorCode) return NSError(TKErrorDomain, TKErrorCodeCommunicationError, userInfo);
  const ElectronErrorCode code = ElectronErrorCodeFromRawValue(*response.errorCode).value_or(ElectronErrorCode::Unknown);
  return NSError(NSCocoaErrorDomain, kDesktopErrorCodes[static_cast<int>(code)], userInfo);
}

}  // namespace ctk
