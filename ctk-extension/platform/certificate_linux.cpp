// Certificates read with OpenSSL.
#include "certificate.h"

#include <openssl/asn1.h>
#include <openssl/x509.h>

// Sole owner of the parsed X509, which it frees on destruction. Copying is deleted so that no
// second owner can free it again; sharing goes through SecCertificateRef.
class SecCertificate {
 public:
  explicit SecCertificate(X509* certificate) : certificate_(certificate) {}
  ~SecCertificate() { X509_free(certificate_); }
  SecCertificate(const SecCertificate&) = delete;
  SecCertificate& operator=(const SecCertificate&) = delete;
  const X509* get() const { return certificate_; }

 private:
  X509* certificate_;
};

// d2i_X509 moves the cursor past the bytes it consumed. Comparing the cursor with the end
// therefore tells whether the input was exactly one certificate.
SecCertificateRef SecCertificateCreateWithData(const PlatformBytes& der) {
  if (der.empty()) return nullptr;
  const unsigned char* cursor = der.data();
  X509* certificate = d2i_X509(nullptr, &cursor, static_cast<long>(der.size()));
  if (certificate == nullptr) return nullptr;
  if (cursor != der.data() + der.size()) {  // trailing bytes: not one certificate
    X509_free(certificate);
    return nullptr;
  }
  return std::make_shared<const SecCertificate>(certificate);
}

std::optional<PlatformBytes> SecCertificateCopySerialNumberData(const SecCertificate& certificate) {
  const ASN1_INTEGER* serial = X509_get0_serialNumber(certificate.get());
  if (serial == nullptr) return std::nullopt;
  // The DER encoding of the INTEGER, then its content octets.
  unsigned char* encoded = nullptr;
  const int length = i2d_ASN1_INTEGER(serial, &encoded);
  if (length <= 0 || encoded == nullptr) return std::nullopt;
  PlatformBytes der(encoded, encoded + length);
  OPENSSL_free(encoded);
  // The byte at 0 is the INTEGER tag. The byte at 1 is a short-form length (below 0x80), or 0x80
  // plus the number of length bytes that follow.
  if (der.size() < 2) return std::nullopt;
  std::size_t offset = 2;
  std::size_t contentLength = der[1];
  if (der[1] & 0x80) {
    const std::size_t lengthBytes = der[1] & 0x7f;
    // Capping the count at the width of size_t keeps the shift from overflowing. For example, 02
    // 81 81 … gives one length byte, a content length of 129, and an offset of 3.
    if (lengthBytes == 0 || lengthBytes > sizeof(std::size_t) || der.size() < 2 + lengthBytes) return std::nullopt;
    contentLength = 0;
    for (std::size_t i = 0; i < lengthBytes; ++i) contentLength = (contentLength << 8) | der[2 + i];
    offset += lengthBytes;
  }
  // The content must fill the rest of the encoding exactly. For 02 02 00 80, the result is 00 80,
  // with the leading zero kept.
  if (der.size() - offset != contentLength) return std::nullopt;
  return PlatformBytes(der.begin() + static_cast<long>(offset), der.end());
}
