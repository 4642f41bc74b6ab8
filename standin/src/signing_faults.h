// Faults that tests and demonstrations switch on through "StandinControl":
// refused signatures with a chosen error code, and signatures of the wrong
// length. Shared by all connections; every member is guarded by one mutex.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace standin {

enum class SignatureMode { Normal, Short, LongZero, LongOne, Empty };

class SigningFaults {
 public:
  // Applies the "params" of a control request:
  //   "failSign": "<errorCode>"  the next signatures fail with that code ("" clears)
  //   "failCount": N             how many of them (default 1; -1 until cleared)
  //   "signatureMode": "normal" | "short" | "long-zero" | "long" | "empty"
  // Returns an empty text on success, else what is wrong; an invalid request
  // changes nothing.
  std::string Configure(const nlohmann::json& params);

  // The error code the current signature must fail with, when a failure is
  // armed; each call that returns one uses up one of the counted failures.
  std::optional<std::string> TakeFailure();

  // Bends a correct signature according to the signature mode.
  void Shape(std::vector<std::uint8_t>& signature);

 private:
  std::mutex mutex_;
  std::string failCode_;
  long long failsLeft_ = 0;  // -1: until cleared
  SignatureMode mode_ = SignatureMode::Normal;
};

}  // namespace standin
