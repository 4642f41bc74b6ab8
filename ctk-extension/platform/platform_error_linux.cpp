/*
 * Builds the platform error, whose content is made once and shared by every copy, prints it on
 * demand, and turns whatever exception is in flight into such an error for the entry guard.
 */
#include "platform_error.h"

#include <utility>

const char* const TKErrorDomain = "TKErrorDomain";
const char* const NSCocoaErrorDomain = "NSCocoaErrorDomain";
const char* const NSLocalizedDescriptionKey = "NSLocalizedDescriptionKey";
const char* const NSLocalizedRecoverySuggestionErrorKey = "NSLocalizedRecoverySuggestionErrorKey";
const char* const kConvertedErrorDomain = "TokenExtension.Error";

namespace {

// Made in one piece of the exact size: a user-info text may be long.
std::string describe(const std::string& domain, std::int64_t code, const NSErrorUserInfo& userInfo) {
  // With no user info the head is the whole text, for example "Error Domain=TKErrorDomain
  // Code=-8".
  const std::string head = "Error Domain=" + domain + " Code=" + std::to_string(code);
  if (userInfo.empty()) return head;
  // Each entry adds key, "=", value and two for the separator, so the reserve covers the final
  // length and the appends below do not reallocate.
  std::size_t size = head.size() + 12;  // " UserInfo={" and "}"
  for (const auto& entry : userInfo) size += entry.first.size() + 1 + entry.second.size() + 2;
  std::string text;
  text.reserve(size);
  text += head;
  text += " UserInfo={";
  const char* separator = "";
  for (const auto& entry : userInfo) {
    text.append(separator).append(entry.first).append("=").append(entry.second);
    separator = ", ";
  }
  text += "}";
  return text;
}

}  // namespace

NSError::NSError(std::string domain, std::int64_t code, NSErrorUserInfo userInfo) {
  // The content is built in full before content_ is set, so an allocation failure leaves no
  // half-made error.
  auto content = std::make_shared<Content>();
  content->domain = std::move(domain);
  content->code = code;
  content->userInfo = std::move(userInfo);
  content_ = std::move(content);
}

std::string NSError::localizedDescription() const {
  const auto found = userInfo().find(NSLocalizedDescriptionKey);
  if (found != userInfo().end()) return found->second;
  return "The operation couldn't be completed. (" + domain() + " error " + std::to_string(code()) + ".)";
}

std::string NSError::description() const { return describe(domain(), code(), userInfo()); }

const char* NSError::what() const noexcept {
  try {
    // Every copy shares content_, so the text is made once for all copies, and the returned
    // pointer stays valid while any copy lives.
    std::call_once(content_->described, [this] { content_->description = description(); });
    return content_->description.c_str();
  } catch (...) {
    return content_->domain.c_str();  // the flag stays unset: a later call tries again
  }
}

NSErrorRef PlatformErrorFromCurrentException() noexcept {
  try {
    try {
      // Rethrows the exception being handled, so this must be called from inside a catch handler;
      // with none active, the rethrow ends the process.
      throw;
    } catch (const NSError& error) {
      return std::make_shared<const NSError>(error);
    } catch (const std::exception& error) {
      // Any other standard exception becomes code 1 in the converted domain, with its what() text
      // as the description; a non-standard one gets code 1 and no user info.
      return std::make_shared<const NSError>(kConvertedErrorDomain, 1,
                                             NSErrorUserInfo{{NSLocalizedDescriptionKey, error.what()}});
    } catch (...) {
      return std::make_shared<const NSError>(kConvertedErrorDomain, 1);
    }
  } catch (...) {
    // Not even the error object could be made (out of memory): the caller gets
    // a null result without an error.
    return nullptr;
  }
}
