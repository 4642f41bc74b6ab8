/*
 * Generates a key pair and a self-signed certificate from a KeyRecipe and writes them as PEM files
 * through WriteNewFile. GenerateKeyFiles first checks the identifier and the RSA size and refuses
 * if any of the three files exists. It then builds the key, the certificate and both PEM texts in
 * memory and writes only after all of them succeed, so an OpenSSL failure writes nothing.
 * GenerateDemoSet runs GenerateKeyFiles for two fixed recipes and stops at the first failure.
 */
#include "key_generator.h"

#include <cctype>
#include <vector>

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "key_files.h"
#include "openssl_handles.h"

namespace standin {
namespace {

constexpr long kValidityDays = 3650;
constexpr long kBackdateSeconds = 3600;  // tolerate small clock differences between test hosts

PkeyPtr generateKey(const KeyRecipe& recipe) {
  // EVP_PKEY_Q_keygen takes a curve name for EC and a size_t bit count for RSA; it returns null on
  // failure, in which case GenerateKeyFiles skips makeCertificate.
  if (recipe.ellipticCurve) return PkeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  return PkeyPtr(
      EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<std::size_t>(recipe.rsaBits)));
}

bool isHexadecimal(const std::string& text) {
  // Allows at most 40 hex digits (160 bits). An all-zero text such as "000" is rejected, so that
  // recipe gets a random serial.
  if (text.empty() || text.size() > 40) return false;
  for (const char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return text.find_first_not_of('0') != std::string::npos;
}

// The serial number text when it is a usable hexadecimal number, else a
// random positive 64-bit number.
BignumPtr certificateSerial(const std::optional<std::string>& serialText) {
  BIGNUM* serial = nullptr;
  if (serialText && isHexadecimal(*serialText)) {
    // BN_hex2bn returns the number of digits it parsed, so zero means failure.
    if (BN_hex2bn(&serial, serialText->c_str()) == 0) return nullptr;
    return BignumPtr(serial);
  }
  BignumPtr random(BN_new());
  // BN_RAND_TOP_ONE sets the top bit, so the number has exactly 64 bits and is positive and
  // non-zero.
  if (!random || BN_rand(random.get(), 64, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY) != 1) {
    return nullptr;
  }
  return random;
}

bool addExtension(X509* certificate, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The certificate is passed as both issuer and subject. "keyid:always" for the authority key
  // identifier is taken from the issuer, here this same certificate, which is why it is added
  // after the subject key identifier below.
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  X509ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
  return extension && X509_add_ext(certificate, extension.get(), -1) == 1;
}

// Self-signed, ten years, usable as a TLS client certificate that is its own
// trust anchor (digitalSignature, clientAuth).
X509Ptr makeCertificate(EVP_PKEY* key, const KeyRecipe& recipe) {
  X509Ptr certificate(X509_new());
  BignumPtr serial = certificateSerial(recipe.serialText);
  if (!certificate || !serial) return nullptr;
  const std::string commonName = recipe.commonName.empty() ? recipe.keyId : recipe.commonName;
  X509_NAME* name = X509_get_subject_name(certificate.get());
  // The && chain stops at the first failing step. The subject name is filled before it is copied
  // as the issuer, and signing with SHA-256 comes last, after every field and extension is set.
  const bool ok =
      X509_set_version(certificate.get(), X509_VERSION_3) == 1 &&
      BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate.get())) != nullptr &&
      X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -kBackdateSeconds) != nullptr &&
      X509_time_adj_ex(X509_getm_notAfter(certificate.get()), kValidityDays, 0, nullptr) !=
          nullptr &&
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                                 -1, 0) == 1 &&
      X509_set_issuer_name(certificate.get(), name) == 1 &&
      X509_set_pubkey(certificate.get(), key) == 1 &&
      addExtension(certificate.get(), NID_basic_constraints, "critical,CA:FALSE") &&
      addExtension(certificate.get(), NID_key_usage, "critical,digitalSignature") &&
      addExtension(certificate.get(), NID_ext_key_usage, "clientAuth") &&
      addExtension(certificate.get(), NID_subject_key_identifier, "hash") &&
      addExtension(certificate.get(), NID_authority_key_identifier, "keyid:always") &&
      X509_sign(certificate.get(), key, EVP_sha256()) > 0;
  return ok ? std::move(certificate) : nullptr;
}

std::string bioText(BIO* bio) {
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  // The BIO still owns the data, so it is copied into a string before the BIO is freed.
  return length > 0 ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

bool pemTexts(EVP_PKEY* key, X509* certificate, std::string& keyPem, std::string& certificatePem) {
  BioPtr keyBio(BIO_new(BIO_s_mem()));
  BioPtr certificateBio(BIO_new(BIO_s_mem()));
  // With no cipher given, the private key is written unencrypted, which is how KeyStore reads it
  // without a passphrase.
  if (!keyBio || !certificateBio ||
      PEM_write_bio_PrivateKey(keyBio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
      PEM_write_bio_X509(certificateBio.get(), certificate) != 1) {
    return false;
  }
  keyPem = bioText(keyBio.get());
  certificatePem = bioText(certificateBio.get());
  return !keyPem.empty() && !certificatePem.empty();
}

}  // namespace

bool GenerateKeyFiles(const std::string& dataDir, const KeyRecipe& recipe, std::string& error) {
  if (!IsUsableKeyId(recipe.keyId)) {
    error = "unusable key identifier '" + recipe.keyId + "'";
    return false;
  }
  // EC keys skip the size check because rsaBits is not used for them.
  if (!recipe.ellipticCurve && (recipe.rsaBits < 1024 || recipe.rsaBits > 16384)) {
    error = "RSA key size must be between 1024 and 16384 bits";
    return false;
  }
  const KeyFiles files = KeyFilesFor(dataDir, recipe.keyId);
  // Any one existing file, even a lone .serial, blocks the whole key.
  for (const std::string& path : {files.privateKey, files.certificate, files.serial}) {
    if (FileExists(path)) {
      error = path + " already exists";
      return false;
    }
  }
  PkeyPtr key = generateKey(recipe);
  X509Ptr certificate = key ? makeCertificate(key.get(), recipe) : nullptr;
  std::string keyPem;
  std::string certificatePem;
  if (!certificate || !pemTexts(key.get(), certificate.get(), keyPem, certificatePem)) {
    error = "key generation failed: " + TakeOpenSslErrors();
    return false;
  }
  // The certificate goes last: a key is listed once its certificate is there.
  if (recipe.serialText && !WriteNewFile(files.serial, *recipe.serialText + "\n", 0644, error)) {
    return false;
  }
  return WriteNewFile(files.privateKey, keyPem, 0600, error) &&
         WriteNewFile(files.certificate, certificatePem, 0644, error);
}

bool GenerateDemoSet(const std::string& dataDir, std::string& error) {
  KeyRecipe alice;
  alice.keyId = "demo-rsa2048";
  alice.rsaBits = 2048;
  alice.serialText = "0A1B2C";
  alice.commonName = "Alice Example";
  KeyRecipe bob;
  bob.keyId = "demo-rsa3072";
  bob.rsaBits = 3072;
  bob.commonName = "Bob Example";
  return GenerateKeyFiles(dataDir, alice, error) && GenerateKeyFiles(dataDir, bob, error);
}

}  // namespace standin
