// Reads the keys and certificates of the data directory. Nothing is cached:
// every call looks at the files as they are now, so tests change what the
// stand-in offers by adding or removing files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "openssl_handles.h"

namespace standin {

struct CertificateEntry {
  std::string keyId;
  std::vector<std::uint8_t> der;
  std::optional<std::string> serialNumber;  // only when a .serial file exists
};

class KeyStore {
 public:
  explicit KeyStore(std::string dataDir);

  const std::string& DataDir() const { return dataDir_; }

  // Whether any private key file is present (the demo set is made otherwise).
  bool HasAnyKey() const;

  // Every key that has both its certificate and its private key file, sorted
  // by key identifier. Unreadable certificates are left out (and logged).
  std::vector<CertificateEntry> ListCertificates() const;

  // The private key of a listed key; null when there is no such key.
  PkeyPtr LoadPrivateKey(const std::string& keyId) const;

 private:
  std::vector<std::string> listedKeyIds() const;

  std::string dataDir_;
};

}  // namespace standin
