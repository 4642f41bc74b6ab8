// The extension's own bundle: its identifier and location.
#pragma once

#include <optional>
#include <string>

// The constructor is private, so instances come only from mainBundle. The identifier is optional,
// and callers must handle it being absent.
class NSBundle {
 public:
  static const NSBundle& mainBundle();
  const std::optional<std::string>& bundleIdentifier() const { return identifier_; }
  const std::string& bundleURL() const { return url_; }

 private:
  NSBundle(std::optional<std::string> identifier, std::string url)
      : identifier_(std::move(identifier)), url_(std::move(url)) {}
  std::optional<std::string> identifier_;
  std::string url_;
};
