// The token service's classes as the extension sees them: the driver the
// system creates, the token a driver makes for a token configuration, the
// session a token makes, the delegate protocols through which the system
// calls them, and the configuration with its keychain items.
#pragma once

#include <any>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "key_algorithm.h"
#include "platform_bytes.h"
#include "platform_error.h"
#include "token_operation.h"

// An object identifier: the platform lets it be any object; text and bytes
// are the forms that occur.
using TKTokenObjectID = std::variant<std::string, PlatformBytes>;
std::string Describe(const TKTokenObjectID& objectID);

class TKTokenKeychainItem {
 public:
  explicit TKTokenKeychainItem(TKTokenObjectID objectID) : objectID_(std::move(objectID)) {}
  virtual ~TKTokenKeychainItem() = default;
  const TKTokenObjectID& objectID() const { return objectID_; }

 private:
  TKTokenObjectID objectID_;
};

class TKTokenKeychainCertificate : public TKTokenKeychainItem {
 public:
  // `data`: the DER encoding of the certificate.
  TKTokenKeychainCertificate(PlatformBytes data, TKTokenObjectID objectID)
      : TKTokenKeychainItem(std::move(objectID)), data_(std::move(data)) {}
  const PlatformBytes& data() const { return data_; }

 private:
  PlatformBytes data_;
};

class TKTokenKeychainKey : public TKTokenKeychainItem {
 public:
  using TKTokenKeychainItem::TKTokenKeychainItem;
};

using TKTokenKeychainItemRef = std::shared_ptr<const TKTokenKeychainItem>;

class TKTokenConfiguration {
 public:
  explicit TKTokenConfiguration(std::string instanceID) : instanceID_(std::move(instanceID)) {}
  const std::string& instanceID() const { return instanceID_; }
  const std::vector<TKTokenKeychainItemRef>& keychainItems() const { return keychainItems_; }
  void setKeychainItems(std::vector<TKTokenKeychainItemRef> items) { keychainItems_ = std::move(items); }

 private:
  std::string instanceID_;
  std::vector<TKTokenKeychainItemRef> keychainItems_;
};

using TKTokenConfigurationRef = std::shared_ptr<const TKTokenConfiguration>;

// Parameters of a key exchange request.
struct TKTokenKeyExchangeParameters {
  std::int64_t requestedSize = 0;
  PlatformBytes sharedInfo;
};

class TKToken;
class TKTokenSession;

// The driver: the system keeps the token configurations it serves, by
// instance ID.
class TKTokenDriver {
 public:
  TKTokenDriver() = default;
  virtual ~TKTokenDriver() = default;
  TKTokenDriver(const TKTokenDriver&) = delete;
  TKTokenDriver& operator=(const TKTokenDriver&) = delete;

  void addTokenConfiguration(TKTokenConfigurationRef configuration);
  TKTokenConfigurationRef tokenConfiguration(const std::string& instanceID) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, TKTokenConfigurationRef> configurations_;
};

class TKTokenDriverDelegate {
 public:
  virtual ~TKTokenDriverDelegate() = default;
  // tokenDriver:tokenForConfiguration:error:
  virtual std::shared_ptr<TKToken> tokenDriver_tokenForConfiguration_error(
      TKTokenDriver& driver, const TKTokenConfiguration& configuration, NSErrorRef* error) noexcept = 0;
};

// The driver must outlive its tokens (the system owns both).
class TKToken : public std::enable_shared_from_this<TKToken> {
 public:
  // initWithTokenDriver:instanceID:
  TKToken(TKTokenDriver& tokenDriver, std::string instanceID);
  virtual ~TKToken() = default;

  TKTokenDriver& tokenDriver() const { return tokenDriver_; }
  const std::string& instanceID() const { return instanceID_; }
  // The driver's configuration for this token's instance ID, or null.
  TKTokenConfigurationRef configuration() const;

 private:
  TKTokenDriver& tokenDriver_;
  std::string instanceID_;
};

class TKTokenDelegate {
 public:
  virtual ~TKTokenDelegate() = default;
  // token:createSessionWithError:
  virtual std::shared_ptr<TKTokenSession> token_createSessionWithError(TKToken& token,
                                                                       NSErrorRef* error) noexcept = 0;
};

class TKTokenSession {
 public:
  // initWithToken:
  explicit TKTokenSession(std::shared_ptr<TKToken> token) : token_(std::move(token)) {}
  virtual ~TKTokenSession() = default;
  TKToken& token() const { return *token_; }

 private:
  std::shared_ptr<TKToken> token_;
};

class TKTokenSessionDelegate {
 public:
  virtual ~TKTokenSessionDelegate() = default;
  // tokenSession:beginAuthForOperation:constraint:error:
  virtual std::shared_ptr<TKTokenAuthOperation> tokenSession_beginAuthForOperation_constraint_error(
      TKTokenSession& session, TKTokenOperation operation, const std::any& constraint,
      NSErrorRef* error) noexcept = 0;
  // tokenSession:supportsOperation:usingKey:algorithm:
  virtual bool tokenSession_supportsOperation_usingKey_algorithm(TKTokenSession& session,
                                                                 TKTokenOperation operation,
                                                                 const TKTokenObjectID& keyObjectID,
                                                                 const TKTokenKeyAlgorithm& algorithm) noexcept = 0;
  // tokenSession:signData:usingKey:algorithm:error:
  virtual std::optional<PlatformBytes> tokenSession_signData_usingKey_algorithm_error(
      TKTokenSession& session, const PlatformBytes& dataToSign, const TKTokenObjectID& keyObjectID,
      const TKTokenKeyAlgorithm& algorithm, NSErrorRef* error) noexcept = 0;
  // tokenSession:decryptData:usingKey:algorithm:error:
  virtual std::optional<PlatformBytes> tokenSession_decryptData_usingKey_algorithm_error(
      TKTokenSession& session, const PlatformBytes& ciphertext, const TKTokenObjectID& keyObjectID,
      const TKTokenKeyAlgorithm& algorithm, NSErrorRef* error) noexcept = 0;
  // tokenSession:performKeyExchangeWithPublicKey:usingKey:algorithm:parameters:error:
  virtual std::optional<PlatformBytes> tokenSession_performKeyExchangeWithPublicKey_usingKey_algorithm_parameters_error(
      TKTokenSession& session, const PlatformBytes& otherPartyPublicKeyData, const TKTokenObjectID& keyObjectID,
      const TKTokenKeyAlgorithm& algorithm, const TKTokenKeyExchangeParameters& parameters,
      NSErrorRef* error) noexcept = 0;
};
