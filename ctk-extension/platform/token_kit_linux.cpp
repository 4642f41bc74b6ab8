/*
 * Renders object identifiers as text and keeps the driver's configurations in a map guarded by one
 * mutex, which tokens query by instance ID on every call.
 */
#include "token_kit.h"

#include <cstdio>

std::string Describe(const TKTokenObjectID& objectID) {
  if (const auto* text = std::get_if<std::string>(&objectID)) return *text;
  const auto& bytes = std::get<PlatformBytes>(objectID);
  std::string hex;
  char digits[3];
  for (const auto byte : bytes) {
    // Two lowercase hex digits per byte plus the terminator fit in digits, so bytes 01 ab give
    // "{length = 2, bytes = 0x01ab}".
    std::snprintf(digits, sizeof digits, "%02x", byte);
    hex += digits;
  }
  return "{length = " + std::to_string(bytes.size()) + ", bytes = 0x" + hex + "}";
}

void TKTokenDriver::addTokenConfiguration(TKTokenConfigurationRef configuration) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A later configuration with the same instance ID replaces the earlier one, and the argument
  // must not be null.
  configurations_[configuration->instanceID()] = std::move(configuration);
}

TKTokenConfigurationRef TKTokenDriver::tokenConfiguration(const std::string& instanceID) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = configurations_.find(instanceID);
  return found == configurations_.end() ? nullptr : found->second;
}

TKToken::TKToken(TKTokenDriver& tokenDriver, std::string instanceID)
    : tokenDriver_(tokenDriver), instanceID_(std::move(instanceID)) {}

TKTokenConfigurationRef TKToken::configuration() const { return tokenDriver_.tokenConfiguration(instanceID_); }
