// The operations the token service asks about, with their raw values, and the
// authentication operations a session may hand back.
#pragma once

#include <cstdint>
#include <string>

enum class TKTokenOperation : std::int64_t {
  None = 0,
  ReadData = 1,
  SignData = 2,
  DecryptData = 3,
  PerformKeyExchange = 4,
};

constexpr TKTokenOperation TKTokenOperationSignData = TKTokenOperation::SignData;

std::int64_t RawValue(TKTokenOperation operation);
// The operation value's textual description.
std::string Describe(TKTokenOperation operation);

class TKTokenAuthOperation {
 public:
  virtual ~TKTokenAuthOperation() = default;
};

// Asks the user for a password; the session may preset the password and the
// character set it allows.
class TKTokenPasswordAuthOperation : public TKTokenAuthOperation {
 public:
  TKTokenPasswordAuthOperation() = default;

  const std::string* password() const { return hasPassword_ ? &password_ : nullptr; }
  void setPassword(std::string password) { password_ = std::move(password); hasPassword_ = true; }

 private:
  std::string password_;
  bool hasPassword_ = false;
};
