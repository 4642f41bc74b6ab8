/*
 * Holds the faults that the control command sets and the signing command consumes. Configure
 * checks every member before it takes the lock, so a rejected request changes no state.
 * TakeFailure hands out the armed error code and counts it down. Shape copies the mode under the
 * lock and then alters the signature outside it.
 */
#include "signing_faults.h"

#include <limits>

namespace standin {
namespace {

std::optional<SignatureMode> modeNamed(const std::string& name) {
  if (name == "normal") return SignatureMode::Normal;
  if (name == "short") return SignatureMode::Short;
  if (name == "long-zero") return SignatureMode::LongZero;
  if (name == "long") return SignatureMode::LongOne;
  if (name == "empty") return SignatureMode::Empty;
  return std::nullopt;
}

}  // namespace

std::string SigningFaults::Configure(const nlohmann::json& params) {
  if (!params.is_object()) return "\"params\" must be an object";
  std::optional<std::string> failCode;
  std::optional<long long> failCount;
  std::optional<SignatureMode> mode;
  for (const auto& member : params.items()) {
    const std::string& key = member.key();
    const nlohmann::json& value = member.value();
    if (key == "failSign") {
      if (!value.is_string()) return "\"failSign\" must be a string";
      failCode = value.get<std::string>();
    } else if (key == "failCount") {
      // Unsigned values above the long long maximum are rejected before get<long long> is called,
      // because they do not fit in long long.
      const bool tooLarge = value.is_number_unsigned() &&
                            value.get<unsigned long long>() > static_cast<unsigned long long>(
                                                                  std::numeric_limits<long long>::max());
      if (!value.is_number_integer() || tooLarge || value.get<long long>() < -1) {
        return "\"failCount\" must be an integer of -1 or more";
      }
      failCount = value.get<long long>();
    } else if (key == "signatureMode") {
      mode = value.is_string() ? modeNamed(value.get<std::string>()) : std::nullopt;
      if (!mode) return "\"signatureMode\" must be normal, short, long-zero, long or empty";
    } else {
      return "unknown control parameter \"" + key + "\"";
    }
  }

  std::lock_guard<std::mutex> lock(mutex_);
  if (failCode) {
    failCode_ = *failCode;
    // A new code without a count arms one failure. For example, failSign "E" with failCount 3 arms
    // three failures, while failSign "" disarms whatever count comes with it.
    failsLeft_ = failCode_.empty() ? 0 : failCount.value_or(1);
  } else if (failCount) {
    // A count on its own re-arms the code already set; when no code is set, the count stays zero.
    failsLeft_ = failCode_.empty() ? 0 : *failCount;
  }
  // This keeps failCode_ empty exactly when failsLeft_ is zero, for instance after failCount 0.
  if (failsLeft_ == 0) failCode_.clear();
  if (mode) mode_ = *mode;
  return "";
}

std::optional<std::string> SigningFaults::TakeFailure() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (failCode_.empty() || failsLeft_ == 0) return std::nullopt;
  const std::string code = failCode_;
  // A count of -1 never goes down, so every signature fails until the faults are cleared; a count
  // of 1 returns the code once and then disarms.
  if (failsLeft_ > 0 && --failsLeft_ == 0) failCode_.clear();
  return code;
}

void SigningFaults::Shape(std::vector<std::uint8_t>& signature) {
  SignatureMode mode;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    mode = mode_;
  }
  switch (mode) {
    case SignatureMode::Normal:
      break;
    case SignatureMode::Short:
      if (!signature.empty()) signature.erase(signature.begin());
      break;
    case SignatureMode::LongZero:
      signature.insert(signature.begin(), 0x00);
      break;
    case SignatureMode::LongOne:
      signature.insert(signature.begin(), 0x01);
      break;
    case SignatureMode::Empty:
      signature.clear();
      break;
  }
}

}  // namespace standin
