/*
 * Plays the system's token service in tests, calling the platform entry points in the order the
 * system does. Configurations are registered on one driver owned by the service. token() asks that
 * driver, through its delegate interface, for a token for a registered configuration, and
 * session() asks the token for a session. The operation methods cast the session to its delegate
 * and forward each call. openSession chains token() and session() and throws where either yields
 * nothing. ReadCertificateFile is a separate helper that takes a certificate file in PEM or DER
 * and returns it as DER.
 */
#include "token_service.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "token_driver.h"

namespace ctk_service {

// Each service owns its own driver, so configurations added to one service are invisible to
// another.
TokenService::TokenService() : driver_(std::make_unique<ctk::TokenDriver>()) {}
TokenService::~TokenService() = default;

void TokenService::addConfiguration(const std::string& instanceID, std::vector<TKTokenKeychainItemRef> items) {
  // The item list is moved into the configuration, which is then handed to the driver.
  auto configuration = std::make_shared<TKTokenConfiguration>(instanceID);
  configuration->setKeychainItems(std::move(items));
  driver_->addTokenConfiguration(std::move(configuration));
}

void TokenService::addCertificateConfiguration(const std::string& instanceID, const std::string& keyId,
                                               const PlatformBytes& certificateDer) {
  addConfiguration(instanceID, {std::make_shared<TKTokenKeychainCertificate>(certificateDer, keyId)});
}

std::shared_ptr<TKToken> TokenService::token(const std::string& instanceID, NSErrorRef* error) {
  const auto configuration = driver_->tokenConfiguration(instanceID);
  // An unregistered instance ID returns null without touching error, so callers cannot count on
  // error being set on this path.
  if (!configuration) return nullptr;
  // The driver must also implement the delegate interface; if it does not, the reference
  // dynamic_cast throws std::bad_cast.
  auto& delegate = dynamic_cast<TKTokenDriverDelegate&>(*driver_);
  return delegate.tokenDriver_tokenForConfiguration_error(*driver_, *configuration, error);
}

std::shared_ptr<TKTokenSession> TokenService::session(TKToken& token, NSErrorRef* error) {
  return dynamic_cast<TKTokenDelegate&>(token).token_createSessionWithError(token, error);
}

std::shared_ptr<TKTokenSession> TokenService::openSession(const std::string& instanceID) {
  const auto made = token(instanceID);
  // No error object is passed here, so the only trace of a failure is the thrown message naming
  // the instance ID.
  if (!made) throw std::runtime_error("no token for " + instanceID);
  auto opened = session(*made);
  if (!opened) throw std::runtime_error("no session for " + instanceID);
  return opened;
}

// Every session operation goes through this cast; a session that is not a delegate throws
// std::bad_cast instead of giving null.
TKTokenSessionDelegate& TokenService::delegateOf(TKTokenSession& session) {
  return dynamic_cast<TKTokenSessionDelegate&>(session);
}

std::shared_ptr<TKTokenAuthOperation> TokenService::beginAuth(TKTokenSession& session, TKTokenOperation operation,
                                                              NSErrorRef* error) {
  // No constraint is given: an empty std::any stands in its place.
  return delegateOf(session).tokenSession_beginAuthForOperation_constraint_error(session, operation, std::any(), error);
}

bool TokenService::supports(TKTokenSession& session, TKTokenOperation operation, SecKeyAlgorithm algorithm,
                            const TKTokenObjectID& keyObjectID) {
  return delegateOf(session).tokenSession_supportsOperation_usingKey_algorithm(session, operation, keyObjectID,
                                                                               TKTokenKeyAlgorithm(algorithm));
}

std::optional<PlatformBytes> TokenService::sign(TKTokenSession& session, const PlatformBytes& digest,
                                                SecKeyAlgorithm algorithm, NSErrorRef* error,
                                                const TKTokenObjectID& keyObjectID) {
  return delegateOf(session).tokenSession_signData_usingKey_algorithm_error(session, digest, keyObjectID,
                                                                            TKTokenKeyAlgorithm(algorithm), error);
}

std::optional<PlatformBytes> TokenService::decrypt(TKTokenSession& session, const PlatformBytes& ciphertext,
                                                   NSErrorRef* error) {
  // Decryption always targets object ID "key" with RSA PKCS#1 encryption; the caller chooses only
  // the ciphertext.
  return delegateOf(session).tokenSession_decryptData_usingKey_algorithm_error(
      session, ciphertext, std::string("key"), TKTokenKeyAlgorithm(kSecKeyAlgorithmRSAEncryptionPKCS1), error);
}

std::optional<PlatformBytes> TokenService::keyExchange(TKTokenSession& session, const PlatformBytes& publicKey,
                                                       NSErrorRef* error) {
  // Key exchange likewise uses object ID "key", standard ECDH and default-constructed parameters.
  return delegateOf(session).tokenSession_performKeyExchangeWithPublicKey_usingKey_algorithm_parameters_error(
      session, publicKey, std::string("key"), TKTokenKeyAlgorithm(kSecKeyAlgorithmECDHKeyExchangeStandard),
      TKTokenKeyExchangeParameters{}, error);
}

std::optional<PlatformBytes> ReadCertificateFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives nothing, the same as a file that holds no certificate.
  if (!in) return std::nullopt;
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  BIO* bio = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
  // PEM is tried first; if the text is not PEM, the same bytes are parsed as raw DER.
  X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (certificate == nullptr) {
    const unsigned char* cursor = reinterpret_cast<const unsigned char*>(content.data());
    // d2i_X509 advances the pointer it is given, so it gets a separate cursor instead of the
    // string's own data pointer.
    certificate = d2i_X509(nullptr, &cursor, static_cast<long>(content.size()));
  }
  if (certificate == nullptr) return std::nullopt;
  unsigned char* der = nullptr;
  // Re-encoding the parsed certificate gives DER whichever form the file had, so a PEM file and
  // its DER twin yield the same bytes.
  const int length = i2d_X509(certificate, &der);
  X509_free(certificate);
  if (length <= 0) return std::nullopt;
  PlatformBytes bytes(der, der + length);
  OPENSSL_free(der);
  return bytes;
}

}  // namespace ctk_service
