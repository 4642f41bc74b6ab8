/*
 * Lists and loads keys by scanning the data directory on each call. listedKeyIds keeps every name
 * ending in the certificate suffix whose identifier is usable and whose private key file exists.
 * ListCertificates re-encodes each of those certificates from PEM to DER and adds the trimmed
 * serial text, and LoadPrivateKey reads a single key only if its certificate file is present.
 * HasAnyKey looks only for private key files, which is a looser test than the listing applies.
 */
#include "key_store.h"

#include <algorithm>
#include <cstring>

#include <dirent.h>
#include <openssl/pem.h>

#include "key_files.h"
#include "log.h"

namespace standin {
namespace {

bool endsWith(const std::string& text, const std::string& suffix) {
  // The name must be strictly longer than the suffix, so a file named exactly ".cert.pem" never
  // yields an empty identifier.
  return text.size() > suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string trimmed(const std::string& text) {
  const char* blanks = " \t\r\n";
  const std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return "";
  const std::size_t last = text.find_last_not_of(blanks);
  // For "  0A1B2C\n" this keeps "0A1B2C". A serial file of only blanks gives an empty serial
  // number, not a missing one.
  return text.substr(first, last - first + 1);
}

std::vector<std::string> directoryEntries(const std::string& path) {
  std::vector<std::string> names;
  DIR* directory = opendir(path.c_str());
  if (directory == nullptr) return names;
  while (const dirent* entry = readdir(directory)) names.emplace_back(entry->d_name);
  closedir(directory);
  return names;
}

std::optional<std::vector<std::uint8_t>> certificateDer(const std::string& pemPath) {
  const std::optional<std::string> pem = ReadWholeFile(pemPath);
  if (!pem) return std::nullopt;
  // Only the first certificate in the PEM file is read.
  BioPtr bio(BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size())));
  if (!bio) return std::nullopt;
  X509Ptr certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (!certificate) return std::nullopt;
  // i2d_X509 is called twice: first with null to get the length, then to write into the buffer,
  // advancing cursor past what it wrote.
  const int length = i2d_X509(certificate.get(), nullptr);
  if (length <= 0) return std::nullopt;
  std::vector<std::uint8_t> der(static_cast<std::size_t>(length));
  unsigned char* cursor = der.data();
  if (i2d_X509(certificate.get(), &cursor) != length) return std::nullopt;
  return der;
}

// Key files are never encrypted; never ask for a passphrase on a terminal.
int refusePassphrase(char*, int, int, void*) { return 0; }

}  // namespace

KeyStore::KeyStore(std::string dataDir) : dataDir_(std::move(dataDir)) {}

bool KeyStore::HasAnyKey() const {
  const std::vector<std::string> names = directoryEntries(dataDir_);
  return std::any_of(names.begin(), names.end(),
                     [](const std::string& name) { return endsWith(name, ".key.pem"); });
}

std::vector<std::string> KeyStore::listedKeyIds() const {
  std::vector<std::string> keyIds;
  for (const std::string& name : directoryEntries(dataDir_)) {
    if (!endsWith(name, kCertificateSuffix)) continue;
    const std::string keyId = name.substr(0, name.size() - std::strlen(kCertificateSuffix));
    if (IsUsableKeyId(keyId) && FileExists(KeyFilesFor(dataDir_, keyId).privateKey)) {
      keyIds.push_back(keyId);
    }
  }
  // readdir order is unspecified, so the identifiers are sorted to keep the listing in the same
  // order across calls.
  std::sort(keyIds.begin(), keyIds.end());
  return keyIds;
}

std::vector<CertificateEntry> KeyStore::ListCertificates() const {
  std::vector<CertificateEntry> entries;
  for (const std::string& keyId : listedKeyIds()) {
    const KeyFiles files = KeyFilesFor(dataDir_, keyId);
    std::optional<std::vector<std::uint8_t>> der = certificateDer(files.certificate);
    if (!der) {
      LogLine("skipping " + keyId + ": unreadable certificate " + files.certificate + " (" +
              TakeOpenSslErrors() + ")");
      continue;
    }
    CertificateEntry entry{keyId, std::move(*der), std::nullopt};
    if (const std::optional<std::string> serial = ReadWholeFile(files.serial)) {
      entry.serialNumber = trimmed(*serial);
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

PkeyPtr KeyStore::LoadPrivateKey(const std::string& keyId) const {
  if (!IsUsableKeyId(keyId)) return nullptr;
  const KeyFiles files = KeyFilesFor(dataDir_, keyId);
  // Requiring the certificate keeps this in step with the listing. A key whose certificate is not
  // yet written, as during GenerateKeyFiles before its last write, is not found.
  if (!FileExists(files.certificate)) return nullptr;
  const std::optional<std::string> pem = ReadWholeFile(files.privateKey);
  if (!pem) return nullptr;
  BioPtr bio(BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size())));
  if (!bio) return nullptr;
  // refusePassphrase returns zero, so an encrypted key fails to load instead of prompting on a
  // terminal.
  PkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, refusePassphrase, nullptr));
  if (!key) LogLine("unreadable private key " + files.privateKey + " (" + TakeOpenSslErrors() + ")");
  return key;
}

}  // namespace standin
