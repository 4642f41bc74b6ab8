// File layout of one key in the data directory:
//   <keyId>.key.pem   private key (PKCS#8 PEM)
//   <keyId>.cert.pem  self-signed X.509 certificate (PEM)
//   <keyId>.serial    optional serial-number text reported with the certificate
#pragma once

#include <optional>
#include <string>

namespace standin {

struct KeyFiles {
  std::string privateKey;
  std::string certificate;
  std::string serial;
};

KeyFiles KeyFilesFor(const std::string& dataDir, const std::string& keyId);

// A key identifier names files in the data directory, so it may not leave it:
// not empty, no "/" or "\", no NUL, not starting with ".".
bool IsUsableKeyId(const std::string& keyId);

inline const char kCertificateSuffix[] = ".cert.pem";
inline const char kPidFileName[] = "standin.pid";

std::optional<std::string> ReadWholeFile(const std::string& path);

// Writes a new file; fails when it already exists.
bool WriteNewFile(const std::string& path, const std::string& content, unsigned mode,
                  std::string& error);

bool FileExists(const std::string& path);

}  // namespace standin
