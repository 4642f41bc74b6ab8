// Drives the extension the way the system's token service does: it creates
// the principal class (the token driver), registers token configurations,
// asks the driver for a token per configuration and a token for sessions,
// and calls the sessions' delegate methods through the platform entries.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "token_kit.h"

namespace ctk_service {

class TokenService {
 public:
  TokenService();
  ~TokenService();

  // A configuration whose items are given as they are.
  void addConfiguration(const std::string& instanceID, std::vector<TKTokenKeychainItemRef> items);
  // The usual configuration: one certificate item with the key identifier as its object ID.
  void addCertificateConfiguration(const std::string& instanceID, const std::string& keyId,
                                   const PlatformBytes& certificateDer);

  std::shared_ptr<TKToken> token(const std::string& instanceID, NSErrorRef* error = nullptr);
  std::shared_ptr<TKTokenSession> session(TKToken& token, NSErrorRef* error = nullptr);
  // A session of a fresh token for the configuration; throws when none is made.
  std::shared_ptr<TKTokenSession> openSession(const std::string& instanceID);

  std::shared_ptr<TKTokenAuthOperation> beginAuth(TKTokenSession& session, TKTokenOperation operation,
                                                  NSErrorRef* error);
  bool supports(TKTokenSession& session, TKTokenOperation operation, SecKeyAlgorithm algorithm,
                const TKTokenObjectID& keyObjectID = std::string("key"));
  std::optional<PlatformBytes> sign(TKTokenSession& session, const PlatformBytes& digest, SecKeyAlgorithm algorithm,
                                    NSErrorRef* error, const TKTokenObjectID& keyObjectID = std::string("key"));
  std::optional<PlatformBytes> decrypt(TKTokenSession& session, const PlatformBytes& ciphertext, NSErrorRef* error);
  std::optional<PlatformBytes> keyExchange(TKTokenSession& session, const PlatformBytes& publicKey, NSErrorRef* error);

 private:
  static TKTokenSessionDelegate& delegateOf(TKTokenSession& session);
  std::unique_ptr<TKTokenDriver> driver_;
};

// The DER bytes of a certificate file in PEM or DER form; nothing when unreadable.
std::optional<PlatformBytes> ReadCertificateFile(const std::string& path);

}  // namespace ctk_service
