// Makes keys with self-signed certificates in the data directory: the demo
// set on first start, and single keys for tests (--add-key).
#pragma once

#include <optional>
#include <string>

namespace standin {

struct KeyRecipe {
  std::string keyId;
  int rsaBits = 2048;                       // ignored for EC keys
  bool ellipticCurve = false;               // an EC P-256 key instead of RSA
  std::optional<std::string> serialText;    // written to <keyId>.serial when set
  std::string commonName;                   // empty: the key identifier
};

// Writes <keyId>.key.pem, <keyId>.cert.pem and, with a serial text,
// <keyId>.serial. Refuses to overwrite an existing key. When the serial text
// is hexadecimal, the certificate gets that serial number; otherwise a random one.
bool GenerateKeyFiles(const std::string& dataDir, const KeyRecipe& recipe, std::string& error);

// The demo set: "demo-rsa2048" (serial "0A1B2C", CN "Alice Example") and
// "demo-rsa3072" (no serial text, CN "Bob Example").
bool GenerateDemoSet(const std::string& dataDir, std::string& error);

}  // namespace standin
