// A session of a token: answers the token service's key operations. Only
// signing does real work (sign_flow.cpp); the others decline or answer from
// fixed rules without contacting Tavrin Desktop.
#pragma once

#include <memory>

#include "custom_logger.h"
#include "token_kit.h"

namespace ctk {

// The base class's initializer runs after the logger has been made, as the
// base comes second.
struct TokenSessionLogger {
  TokenSessionLogger() : logger("tokenSession") {}
  CustomLogger logger;
};

class TokenSession : private TokenSessionLogger, public TKTokenSession, public TKTokenSessionDelegate {
 public:
  explicit TokenSession(std::shared_ptr<TKToken> token);

  // The operations; a failure is thrown as an NSError.
  std::shared_ptr<TKTokenAuthOperation> beginAuthFor(TKTokenOperation operation, const std::any& constraint);
  bool supports(TKTokenOperation operation, const TKTokenObjectID& keyObjectID, const TKTokenKeyAlgorithm& algorithm);
  PlatformBytes sign(TKTokenSession& session, const PlatformBytes& dataToSign, const TKTokenObjectID& keyObjectID,
                     const TKTokenKeyAlgorithm& algorithm);
  PlatformBytes decrypt(const PlatformBytes& ciphertext, const TKTokenObjectID& keyObjectID,
                        const TKTokenKeyAlgorithm& algorithm);
  PlatformBytes performKeyExchange(const PlatformBytes& otherPartyPublicKeyData, const TKTokenObjectID& keyObjectID,
                                   const TKTokenKeyAlgorithm& algorithm, const TKTokenKeyExchangeParameters& parameters);

  // The platform-facing entries.
  std::shared_ptr<TKTokenAuthOperation> tokenSession_beginAuthForOperation_constraint_error(
      TKTokenSession& session, TKTokenOperation operation, const std::any& constraint,
      NSErrorRef* error) noexcept override;
  bool tokenSession_supportsOperation_usingKey_algorithm(TKTokenSession& session, TKTokenOperation operation,
                                                         const TKTokenObjectID& keyObjectID,
                                                         const TKTokenKeyAlgorithm& algorithm) noexcept override;
  std::optional<PlatformBytes> tokenSession_signData_usingKey_algorithm_error(
      TKTokenSession& session, const PlatformBytes& dataToSign, const TKTokenObjectID& keyObjectID,
      const TKTokenKeyAlgorithm& algorithm, NSErrorRef* error) noexcept override;
  std::optional<PlatformBytes> tokenSession_decryptData_usingKey_algorithm_error(
      TKTokenSession& session, const PlatformBytes& ciphertext, const TKTokenObjectID& keyObjectID,
      const TKTokenKeyAlgorithm& algorithm, NSErrorRef* error) noexcept override;
  std::optional<PlatformBytes> tokenSession_performKeyExchangeWithPublicKey_usingKey_algorithm_parameters_error(
      TKTokenSession& session, const PlatformBytes& otherPartyPublicKeyData, const TKTokenObjectID& keyObjectID,
      const TKTokenKeyAlgorithm& algorithm, const TKTokenKeyExchangeParameters& parameters,
      NSErrorRef* error) noexcept override;
};

}  // namespace ctk
