/*
 * Answers ExportKey with a listed key's public exponent and modulus, each base64 encoded. The
 * checks run in order and give InvalidRequest for a missing keyId, KeyNotFound for an unknown key
 * and UnsupportedKeyType for a refused export.
 */
#include "base64.h"
#include "commands.h"
#include "request_params.h"
#include "rsa_signer.h"

namespace standin {

CommandOutcome ExportKeyCommand(const KeyStore& store, const nlohmann::json& params) {
  const std::optional<std::string> keyId = StringParam(params, "keyId");
  if (!keyId) return CommandOutcome::Failed(kInvalidRequest, "\"keyId\" must be a string");
  const PkeyPtr key = store.LoadPrivateKey(*keyId);
  if (!key) return CommandOutcome::Failed(kKeyNotFound, "no key with keyId " + *keyId);
  std::vector<std::uint8_t> exponent;
  std::vector<std::uint8_t> modulus;
  // Any refusal from ExportRsaPublicNumbers is reported as UnsupportedKeyType.
  if (!ExportRsaPublicNumbers(key.get(), exponent, modulus)) {
    return CommandOutcome::Failed(kUnsupportedKeyType, "key " + *keyId + " is not an RSA key");
  }
  return CommandOutcome::Done({{"keyId", *keyId},
                               {"rsaPublicExponent", EncodeBase64(exponent)},
                               {"rsaModulus", EncodeBase64(modulus)}});
}

}  // namespace standin
