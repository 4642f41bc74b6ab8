#include "crypto_checks.h"

#include <stdexcept>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/rsa.h>

namespace standin_test {
namespace {

// Gives empty Bytes when the certificate has no key or the key lacks the named parameter.
// BN_bn2bin writes big-endian into exactly BN_num_bytes bytes, and the BIGNUM that
// EVP_PKEY_get_bn_param allocated is freed here.
Bytes bignumParameter(X509* certificate, const char* name) {
  EVP_PKEY* key = X509_get0_pubkey(certificate);
  BIGNUM* value = nullptr;
  if (key == nullptr || EVP_PKEY_get_bn_param(key, name, &value) != 1) return {};
  Bytes out(static_cast<std::size_t>(BN_num_bytes(value)));
  BN_bn2bin(value, out.data());
  BN_free(value);
  return out;
}

}  // namespace

Bytes DecodeBase64(const std::string& text) {
  if (text.size() % 4 != 0) throw std::runtime_error("base64 length not a multiple of 4");
  // Three bytes per four characters is an upper bound. EVP_DecodeBlock counts each '=' as a zero
  // byte, so its length still includes the padding.
  Bytes out(text.size() / 4 * 3);
  const int length = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                     static_cast<int>(text.size()));
  if (length < 0) throw std::runtime_error("invalid base64");
  // Drops the bytes the padding produced: "QQ==" decodes to length 3 with padding 2, leaving 1
  // byte.
  std::size_t padding = 0;
  if (!text.empty() && text[text.size() - 1] == '=') ++padding;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++padding;
  out.resize(static_cast<std::size_t>(length) - padding);
  return out;
}

std::string EncodeBase64(const Bytes& data) {
  // Four characters for every three bytes, rounded up, plus the terminating NUL that
  // EVP_EncodeBlock writes. For 20 bytes that is 7 * 4 + 1 = 29, resized to the 28 characters
  // returned.
  std::string out((data.size() + 2) / 3 * 4 + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(),
                                     static_cast<int>(data.size()));
  out.resize(static_cast<std::size_t>(length));
  return out;
}

bool IsStrictBase64(const std::string& text) {
  if (text.size() % 4 != 0) return false;
  // '=' may appear only in the last two places and only as a trailing run, so "QQ=A" and "Q==="
  // are rejected.
  const std::size_t padding = text.find('=');
  if (padding != std::string::npos &&
      (text.size() - padding > 2 || text.find_first_not_of('=', padding) != std::string::npos)) {
    return false;
  }
  const std::string body = text.substr(0, padding);
  return body.find_first_not_of(
             "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/") ==
         std::string::npos;
}

Certificate ParseCertificate(const Bytes& der) {
  const unsigned char* cursor = der.data();
  Certificate certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
  // A DER certificate followed by extra bytes counts as a parse failure.
  if (certificate && cursor != der.data() + der.size()) return nullptr;
  return certificate;
}

Bytes Digest(const std::string& opensslName, const std::string& message) {
  const EVP_MD* md = EVP_get_digestbyname(opensslName.c_str());
  if (md == nullptr) throw std::runtime_error("unknown digest " + opensslName);
  // Sized from the digest's declared length, then trimmed to what EVP_Digest reports.
  Bytes digest(static_cast<std::size_t>(EVP_MD_get_size(md)));
  unsigned int length = 0;
  if (EVP_Digest(message.data(), message.size(), digest.data(), &length, md, nullptr) != 1) {
    throw std::runtime_error("digest failed");
  }
  digest.resize(length);
  return digest;
}

bool VerifySignature(X509* certificate, const std::string& opensslDigestName, const Bytes& digest,
                     const Bytes& signature) {
  EVP_PKEY* key = X509_get0_pubkey(certificate);
  const EVP_MD* md = EVP_get_digestbyname(opensslDigestName.c_str());
  if (key == nullptr || md == nullptr) return false;
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key, nullptr);
  // With PKCS#1 padding and the digest type set, EVP_PKEY_verify takes the bare digest and
  // compares it with the DigestInfo recovered from the signature, so no hashing happens here.
  const bool ok = context != nullptr && EVP_PKEY_verify_init(context) == 1 &&
                  EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING) == 1 &&
                  EVP_PKEY_CTX_set_signature_md(context, md) == 1 &&
                  EVP_PKEY_verify(context, signature.data(), signature.size(), digest.data(),
                                  digest.size()) == 1;
  EVP_PKEY_CTX_free(context);
  return ok;
}

std::string CommonName(X509* certificate) {
  // Stays empty when there is no common name; the buffer holds at most 255 characters.
  char name[256] = "";
  X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, name, sizeof name);
  return name;
}

int KeyBits(X509* certificate) {
  EVP_PKEY* key = X509_get0_pubkey(certificate);
  // 0 when the certificate has no public key.
  return key != nullptr ? EVP_PKEY_get_bits(key) : 0;
}

Bytes RsaExponent(X509* certificate) { return bignumParameter(certificate, OSSL_PKEY_PARAM_RSA_E); }

Bytes RsaModulus(X509* certificate) { return bignumParameter(certificate, OSSL_PKEY_PARAM_RSA_N); }

}  // namespace standin_test
