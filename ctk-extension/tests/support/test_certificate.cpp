/*
 * Builds a throw-away self-signed RSA certificate with OpenSSL for tests that need a chosen serial
 * number. MakeCertificateDer generates a fresh key of the requested size and sets the serial from
 * decimal text. It gives subject and issuer the same single CN and a validity of one hour from
 * now. It then signs with SHA-256 and returns the DER encoding.
 */
#include "support/test_certificate.h"

#include <stdexcept>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace ctk_test {

PlatformBytes MakeCertificateDer(const std::string& serialDecimal, int bits) {
  EVP_PKEY* key = EVP_RSA_gen(static_cast<unsigned>(bits));
  X509* certificate = X509_new();
  BIGNUM* serial = nullptr;
  if (key == nullptr || certificate == nullptr || BN_dec2bn(&serial, serialDecimal.c_str()) == 0) {
    throw std::runtime_error("cannot make a test certificate");
  }
  BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(certificate));
  BN_free(serial);
  // The version field counts from zero, so the value 2 makes an X.509 v3 certificate.
  X509_set_version(certificate, 2);
  X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Token Test"), -1, -1, 0);
  X509_set_issuer_name(certificate, name);
  X509_set_pubkey(certificate, key);
  X509_sign(certificate, key, EVP_sha256());
  unsigned char* der = nullptr;
  const int length = i2d_X509(certificate, &der);
  // A failed encoding gives a length of zero or less, which is clamped to zero so an empty result
  // comes back.
  PlatformBytes bytes(der, der + (length > 0 ? length : 0));
  OPENSSL_free(der);
  X509_free(certificate);
  EVP_PKEY_free(key);
  return bytes;
}

}  // namespace ctk_test
