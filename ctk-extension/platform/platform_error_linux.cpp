#include "platform_error.h"

#include <sstream>

const char* const TKErrorDomain = "TKErrorDomain";
const char* const NSCocoaErrorDomain = "NSCocoaErrorDomain";
const char* const NSLocalizedDescriptionKey = "NSLocalizedDescriptionKey";
const char* const NSLocalizedRecoverySuggestionErrorKey = "NSLocalizedRecoverySuggestionErrorKey";
const char* const kConvertedErrorDomain = "TokenExtension.Error";

namespace {

std::string describe(const std::string& domain, std::int64_t code, const NSErrorUserInfo& userInfo) {
  std::ostringstream text;
  text << "Error Domain=" << domain << " Code=" << code;
  if (!userInfo.empty()) {
    text << " UserInfo={";
    const char* separator = "";
    for (const auto& entry : userInfo) {
      text << separator << entry.first << "=" << entry.second;
      separator = ", ";
    }
    text << "}";
  }
  return text.str();
}

}  // namespace

NSError::NSError(std::string domain, std::int64_t code, NSErrorUserInfo userInfo)
    : domain_(std::move(domain)), code_(code), userInfo_(std::move(userInfo)),
      description_(describe(domain_, code_, userInfo_)) {}

std::string NSError::localizedDescription() const {
  const auto found = userInfo_.find(NSLocalizedDescriptionKey);
  if (found != userInfo_.end()) return found->second;
  return "The operation couldn't be completed. (" + domain_ + " error " + std::to_string(code_) + ".)";
}

std::string NSError::description() const { return description_; }

NSErrorRef PlatformErrorFromCurrentException() noexcept {
  try {
    try {
      throw;
    } catch (const NSError& error) {
      return std::make_shared<const NSError>(error);
    } catch (const std::exception& error) {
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
