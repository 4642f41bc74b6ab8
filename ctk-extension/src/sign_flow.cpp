// TokenSession::sign: one "signhash" exchange with Tavrin Desktop for the key
// of the token's configuration (its first certificate item).
#include <memory>
#include <utility>

#include "base64.h"
#include "certificate.h"
#include "command_response.h"
#include "refusal_error.h"
#include "serial_number.h"
#include "sign_hash_request.h"
#include "socket_client.h"
#include "token_session.h"
#include "trace_marker.h"
#include "utf8_text.h"
#include "util.h"

namespace ctk {

namespace {

// Returns the first keychain item that is a certificate. It returns null when the configuration is
// null or holds none; sign treats this item as the one key it serves.
const TKTokenKeychainCertificate* firstCertificateItem(const TKTokenConfiguration* configuration) {
  if (configuration == nullptr) return nullptr;
  for (const auto& item : configuration->keychainItems()) {
    if (const auto* certificate = dynamic_cast<const TKTokenKeychainCertificate*>(item.get())) return certificate;
  }
  return nullptr;
}

}  // namespace

// The key object ID passed in is ignored, since the key comes from the configuration's certificate
// item. Checks run in a fixed order: certificate item, string key ID, digest algorithm,
// certificate data, serial number. The first one to fail logs and throws a TKErrorDomain error.
PlatformBytes TokenSession::sign(TKTokenSession& session, const PlatformBytes& dataToSign, const TKTokenObjectID&,
                                 const TKTokenKeyAlgorithm& algorithm) {
  logger.debug("[tokenSession] Start. sign dataToSign");
  logger.debug(kTraceMarker);

  const TKTokenConfigurationRef configuration = session.token().configuration();
  const TKTokenKeychainCertificate* item = firstCertificateItem(configuration.get());
  if (item == nullptr) {
    logger.error("[tokenSession] Token configuration has no certificate item");
    throw NSError(TKErrorDomain, TKErrorCodeObjectNotFound);
  }
  // objectID is a variant, and only a string alternative can be sent as the request's keyId.
  const auto* keyIdText = std::get_if<std::string>(&item->objectID());
  if (keyIdText == nullptr) {
    logger.error("[tokenSession] Token certificate item has a non-string keyId: " + Describe(item->objectID()));
    throw NSError(TKErrorDomain, TKErrorCodeCorruptedData);
  }
  const std::string keyId = *keyIdText;
  logger.debug("[tokenSession] keyId = tkItem.objectID => " + keyId);

  // An empty result means the algorithm maps to no digest name, the same test supports() makes
  // before it answers true.
  const auto hashAlgorithm = Util::getDigestAlgorithm(algorithm);
  if (!hashAlgorithm) {
    logger.error("[tokenSession] Algorithm not supported: " + algorithm.description());
    throw NSError(TKErrorDomain, TKErrorCodeBadParameter);
  }
  const SecCertificateRef certificate = SecCertificateCreateWithData(item->data());
  if (!certificate) {
    logger.error("[tokenSession] Invalid certificate data for keyId: " + keyId);
    throw NSError(TKErrorDomain, TKErrorCodeCorruptedData);
  }
  const auto serialNumber = getSerialNumberHex(*certificate);
  if (!serialNumber) {
    logger.error("[tokenSession] Failed to read serial number for keyId: " + keyId);
    throw NSError(TKErrorDomain, TKErrorCodeCorruptedData);
  }
  logger.debug("[tokenSession] Cert serial: " + *serialNumber);
  logger.debug("[tokenSession] Preparing request");

  // The data to sign travels Base64-encoded as the request's hash field. The request gets a fresh
  // id and the command "signhash".
  const SignHashRequest request(keyId, *hashAlgorithm, Base64Encode(dataToSign), *serialNumber);
  // The check runs before encoding because encodeToText throws on text that is not UTF-8, and
  // keyId is the only field tested here.
  if (!IsValidUtf8(keyId)) {
    logger.error("[tokenSession] Failed to encode JSON as UTF-8 string");
    throw NSError(TKErrorDomain, TKErrorCodeCorruptedData);
  }
  const std::string message = encodeToText(request);
  logger.debug("[tokenSession] sendMessage to socket");

  // A new client is made for each call. It returns nothing on any connection, write or read
  // failure, and has already logged the cause.
  std::optional<std::string> reply = SocketClient().sendMessage(message);
  if (!reply) {
    logger.error("[tokenSession] SocketClient.sendMessage failed");
    throw NSError(TKErrorDomain, TKErrorCodeCommunicationError);
  }
  CommandResponse response;
  // A reply that does not decode is reported as a communication error. The log records its length
  // in characters, not its content.
  try {
    response = DecodeCommandResponse(*reply);
  } catch (const DecodingError& failure) {
    logger.error("[tokenSession] Failed to decode response from pipe (" + std::to_string(Utf8CharacterCount(*reply)) +
                 " chars): " + failure.what());
    throw NSError(TKErrorDomain, TKErrorCodeCommunicationError);
  }
  // The reply may be as long as accepted; what is read from it is in `response`
  // now, and what follows moves it on instead of copying it.
  reply.reset();

  // Success requires both a result and a non-empty signature. The signature is then moved out as
  // the return value.
  if (response.success) {
    if (!response.result) {
      logger.error("[tokenSession] Response result is nil");
      throw NSError(TKErrorDomain, TKErrorCodeCorruptedData);
    }
    if (response.result->signature.empty()) {
      // Success without a signature is no success.
      logger.error("[tokenSession] Response signature is empty");
      throw NSError(TKErrorDomain, TKErrorCodeCorruptedData);
    }
    logger.debug("[tokenSession] Result: keyId = " + response.result->keyId + ", signature = " +
                 std::to_string(response.result->signature.size()) + " bytes");
    return std::move(response.result->signature);
  }
  // Every path that is not a success ends in a throw, whether or not the desktop sent an error
  // message.
  if (response.error) {
    logger.error("[tokenSession] Response from pipe indicates error. Error: " + *response.error);
  } else {
    logger.error("[tokenSession] Response from pipe indicates error and the error message is not available");
  }
  throw RefusalError(std::move(response));
}

}  // namespace ctk
