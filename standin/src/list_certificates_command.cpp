/*
 * Answers ListCertificates by base64-encoding each listed certificate's DER. serialNumber is
 * included only for keys that have a serial file, and an empty store gives an empty array.
 */
#include "base64.h"
#include "commands.h"

namespace standin {

CommandOutcome ListCertificatesCommand(const KeyStore& store) {
  nlohmann::json certificates = nlohmann::json::array();
  for (const CertificateEntry& entry : store.ListCertificates()) {
    nlohmann::json item = {{"keyId", entry.keyId}, {"content", EncodeBase64(entry.der)}};
    if (entry.serialNumber) item["serialNumber"] = *entry.serialNumber;
    certificates.push_back(std::move(item));
  }
  return CommandOutcome::Done({{"certificates", std::move(certificates)}});
}

}  // namespace standin
