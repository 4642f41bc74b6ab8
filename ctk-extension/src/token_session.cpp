/*
 * Implements the session's operations together with the platform-facing delegate entries. Each
 * delegate method wraps the matching member in PlatformEntry, passing on the caller's error slot.
 * Only signing is offered: supports accepts the sign-data operation with an algorithm that maps to
 * a digest, and beginAuthFor asks for password authentication. decrypt and key exchange throw
 * not-implemented errors.
 */
#include "token_session.h"

#include "trace_marker.h"
#include "util.h"

namespace ctk {

TokenSession::TokenSession(std::shared_ptr<TKToken> token) : TokenSessionLogger(), TKTokenSession(std::move(token)) {}

// The constraint is ignored; every operation gets a password authentication operation.
std::shared_ptr<TKTokenAuthOperation> TokenSession::beginAuthFor(TKTokenOperation operation, const std::any&) {
  logger.debug("[tokenSession] Start. beginAuthFor operation: " + std::to_string(RawValue(operation)));
  logger.debug(kTraceMarker);
  return std::make_shared<TKTokenPasswordAuthOperation>();
}

bool TokenSession::supports(TKTokenOperation operation, const TKTokenObjectID&, const TKTokenKeyAlgorithm& algorithm) {
  logger.debug("[tokenSession] Start. supports operation " + std::to_string(RawValue(operation)));
  logger.debug(kTraceMarker);
  // The key object ID is not consulted, so any key is accepted as long as getDigestAlgorithm maps
  // the algorithm.
  if (operation == TKTokenOperationSignData) {
    if (Util::getDigestAlgorithm(algorithm)) return true;
    logger.error("[tokenSession] Algorithm not supported: " + algorithm.description());
    return false;
  }
  logger.error("[tokenSession] Operation not supported: " + Describe(operation));
  return false;
}

PlatformBytes TokenSession::decrypt(const PlatformBytes&, const TKTokenObjectID&, const TKTokenKeyAlgorithm&) {
  logger.debug("[tokenSession] Start. decrypt ciphertext");
  throw NSError(TKErrorDomain, TKErrorCodeNotImplemented);
}

PlatformBytes TokenSession::performKeyExchange(const PlatformBytes&, const TKTokenObjectID&, const TKTokenKeyAlgorithm&,
                                               const TKTokenKeyExchangeParameters&) {
  logger.debug("[tokenSession] Start. performKeyExchange otherPartyPublicKeyData");
  throw NSError(TKErrorDomain, TKErrorCodeNotImplemented);
}

std::shared_ptr<TKTokenAuthOperation> TokenSession::tokenSession_beginAuthForOperation_constraint_error(
    TKTokenSession&, TKTokenOperation operation, const std::any& constraint, NSErrorRef* error) noexcept {
  auto result = PlatformEntry<std::shared_ptr<TKTokenAuthOperation>>(
      error, [&] { return beginAuthFor(operation, constraint); });
  return result ? *result : nullptr;
}

bool TokenSession::tokenSession_supportsOperation_usingKey_algorithm(TKTokenSession&, TKTokenOperation operation,
                                                                     const TKTokenObjectID& keyObjectID,
                                                                     const TKTokenKeyAlgorithm& algorithm) noexcept {
  // No error slot is passed here, and the answer is false whenever PlatformEntry yields nothing.
  return PlatformEntry<bool>(nullptr, [&] { return supports(operation, keyObjectID, algorithm); }).value_or(false);
}

std::optional<PlatformBytes> TokenSession::tokenSession_signData_usingKey_algorithm_error(
    TKTokenSession& session, const PlatformBytes& dataToSign, const TKTokenObjectID& keyObjectID,
    const TKTokenKeyAlgorithm& algorithm, NSErrorRef* error) noexcept {
  // Forwards the platform's session, which sign uses to reach the token configuration.
  return PlatformEntry<PlatformBytes>(error, [&] { return sign(session, dataToSign, keyObjectID, algorithm); });
}

std::optional<PlatformBytes> TokenSession::tokenSession_decryptData_usingKey_algorithm_error(
    TKTokenSession&, const PlatformBytes& ciphertext, const TKTokenObjectID& keyObjectID,
    const TKTokenKeyAlgorithm& algorithm, NSErrorRef* error) noexcept {
  // decrypt always throws, so this entry can only end in the not-implemented error.
  return PlatformEntry<PlatformBytes>(error, [&] { return decrypt(ciphertext, keyObjectID, algorithm); });
}

std::optional<PlatformBytes>
TokenSession::tokenSession_performKeyExchangeWithPublicKey_usingKey_algorithm_parameters_error(
    TKTokenSession&, const PlatformBytes& otherPartyPublicKeyData, const TKTokenObjectID& keyObjectID,
    const TKTokenKeyAlgorithm& algorithm, const TKTokenKeyExchangeParameters& parameters, NSErrorRef* error) noexcept {
  // Like decrypt, performKeyExchange always throws, so this entry never produces key material.
  return PlatformEntry<PlatformBytes>(
      error, [&] { return performKeyExchange(otherPartyPublicKeyData, keyObjectID, algorithm, parameters); });
}

}  // namespace ctk
