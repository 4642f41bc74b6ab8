/*
 * Implements hash signing. It checks the params, decodes the base64 digest and compares its length
 * with the named algorithm. It then loads the key, which must be RSA, consults the armed faults
 * and signs a DigestInfo built from the digest. The signature goes back in base64. The checks run
 * in this order, so a request with several problems reports the first one's error code.
 */
#include "base64.h"
#include "commands.h"
#include "digest_info.h"
#include "request_params.h"
#include "rsa_signer.h"

namespace standin {

CommandOutcome SignHashCommand(const KeyStore& store, SigningFaults& faults,
                               const nlohmann::json& params) {
  const std::optional<std::string> keyId = StringParam(params, "keyId");
  const std::optional<std::string> algorithmName = StringParam(params, "hashAlgorithm");
  const std::optional<std::string> hashText = StringParam(params, "hash");
  if (!keyId || !algorithmName || !hashText) {
    return CommandOutcome::Failed(kInvalidRequest,
                                  "\"keyId\", \"hashAlgorithm\" and \"hash\" must be strings");
  }
  // serialNumber is optional and is not otherwise used here, but when it is present it must be a
  // string.
  if (params.contains("serialNumber") && !params["serialNumber"].is_string()) {
    return CommandOutcome::Failed(kInvalidRequest, "\"serialNumber\" must be a string");
  }
  std::vector<std::uint8_t> digest;
  if (!DecodeBase64(*hashText, digest)) {
    return CommandOutcome::Failed(kInvalidRequest, "\"hash\" is not valid base64");
  }
  const DigestAlgorithm* algorithm = FindDigestAlgorithm(*algorithmName);
  if (algorithm == nullptr) {
    return CommandOutcome::Failed(kUnsupportedAlgorithm,
                                  "unsupported hash algorithm " + *algorithmName);
  }
  // For example, 20 decoded bytes for an algorithm whose digestLength is 32 are rejected here,
  // before any key is loaded.
  if (digest.size() != algorithm->digestLength) {
    return CommandOutcome::Failed(
        kInvalidHashLength, "a " + std::string(algorithm->canonicalName) + " digest has " +
                                std::to_string(algorithm->digestLength) + " bytes, not " +
                                std::to_string(digest.size()));
  }
  const PkeyPtr key = store.LoadPrivateKey(*keyId);
  if (!key) return CommandOutcome::Failed(kKeyNotFound, "no key with keyId " + *keyId);
  if (!IsRsaKey(key.get())) {
    return CommandOutcome::Failed(kUnsupportedKeyType, "key " + *keyId + " is not an RSA key");
  }
  // Faults are consulted only after the request and key have passed every check, so a bad request
  // never uses up a counted failure.
  if (const std::optional<std::string> refusal = faults.TakeFailure()) {
    return CommandOutcome::Failed(*refusal, "signature refused as the stand-in was told to");
  }
  std::vector<std::uint8_t> signature;
  std::string error;
  if (!SignDigestInfo(key.get(), BuildDigestInfo(*algorithm, digest), signature, error)) {
    return CommandOutcome::Failed(kUnknownError, "signing failed: " + error);
  }
  // Shape changes only the finished bytes, so the reply is still valid base64 when the signature's
  // length is wrong on purpose.
  faults.Shape(signature);
  return CommandOutcome::Done({{"keyId", *keyId}, {"signature", EncodeBase64(signature)}});
}

}  // namespace standin
