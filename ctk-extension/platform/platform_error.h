// The platform error object: a domain, a signed code and a map of user-info
// texts; and the entry rule by which a platform-facing method hands an error
// to its caller (stored in the caller's out-location when one is given, a
// null result returned).
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>

extern const char* const TKErrorDomain;
extern const char* const NSCocoaErrorDomain;
extern const char* const NSLocalizedDescriptionKey;
extern const char* const NSLocalizedRecoverySuggestionErrorKey;
// Domain of the platform error made from an error that was not one already.
extern const char* const kConvertedErrorDomain;

enum TKErrorCode : std::int64_t {
  TKErrorCodeNotImplemented = -1,
  TKErrorCodeCommunicationError = -2,
  TKErrorCodeCorruptedData = -3,
  TKErrorCodeObjectNotFound = -6,
  TKErrorCodeBadParameter = -8,
};

using NSErrorUserInfo = std::map<std::string, std::string>;

// Thrown by the operations, like the errors they throw on the platform. Like
// the platform's error object it cannot change once made, a copy shares the
// original's content instead of duplicating its texts, and the printed form
// is made when asked for.
class NSError : public std::exception {
 public:
  NSError(std::string domain, std::int64_t code, NSErrorUserInfo userInfo = {});
  // Copied, never moved: a moved-from error would have no content.
  NSError(const NSError&) = default;
  NSError& operator=(const NSError&) = default;

  const std::string& domain() const { return content_->domain; }
  std::int64_t code() const { return content_->code; }
  const NSErrorUserInfo& userInfo() const { return content_->userInfo; }
  // The user info's description, else a text made from domain and code.
  std::string localizedDescription() const;
  // The printed form: domain, code and user info.
  std::string description() const;
  // The printed form, kept from the first call on; the domain when it cannot
  // be made (out of memory).
  const char* what() const noexcept override;

 private:
  struct Content {
    std::string domain;
    std::int64_t code;
    NSErrorUserInfo userInfo;
    mutable std::once_flag described;
    mutable std::string description;  // once `described`
  };
  std::shared_ptr<const Content> content_;
};

using NSErrorRef = std::shared_ptr<const NSError>;

// The error a caller receives for whatever an operation threw.
NSErrorRef PlatformErrorFromCurrentException() noexcept;

// Runs `operation` for a platform-facing entry. Its value comes back; when it
// throws, the error is stored in `*outError` if `outError` is given and the
// result is null. Nothing is ever thrown out of here.
// The operation is taken as it is, not wrapped: wrapping it may need memory,
// and running out of it outside the guard would end the process.
template <class Result, class Operation>
std::optional<Result> PlatformEntry(NSErrorRef* outError, Operation&& operation) noexcept {
  try {
    return operation();
  } catch (...) {
    if (outError != nullptr) *outError = PlatformErrorFromCurrentException();
    return std::nullopt;
  }
}
