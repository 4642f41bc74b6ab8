#include "rsa_signer.h"

#include <openssl/core_names.h>
#include <openssl/rsa.h>

#include "openssl_handles.h"

namespace standin {
namespace {

bool bignumParameter(EVP_PKEY* key, const char* name, std::vector<std::uint8_t>& out) {
  BIGNUM* raw = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &raw) != 1) return false;
  // Owning the value from here frees the BIGNUM on every return path.
  BignumPtr value(raw);
  out.resize(static_cast<std::size_t>(BN_num_bytes(value.get())));
  // BN_bn2bin returns how many bytes it wrote, so a count that differs from the size BN_num_bytes
  // gave means the export failed.
  return BN_bn2bin(value.get(), out.data()) == static_cast<int>(out.size());
}

}  // namespace

bool IsRsaKey(EVP_PKEY* key) {
  return key != nullptr && EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA;
}

bool SignDigestInfo(EVP_PKEY* key, const std::vector<std::uint8_t>& digestInfo,
                    std::vector<std::uint8_t>& signature, std::string& error) {
  PkeyCtxPtr context(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  std::size_t length = 0;
  if (!context || EVP_PKEY_sign_init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_sign(context.get(), nullptr, &length, digestInfo.data(), digestInfo.size()) != 1) {
    error = TakeOpenSslErrors();
    return false;
  }
  signature.resize(length);
  if (EVP_PKEY_sign(context.get(), signature.data(), &length, digestInfo.data(),
                    digestInfo.size()) != 1) {
    error = TakeOpenSslErrors();
    return false;
  }
  // The second call may report a length shorter than the first, so the buffer is cut to that
  // length.
  signature.resize(length);
  return true;
}

bool ExportRsaPublicNumbers(EVP_PKEY* key, std::vector<std::uint8_t>& exponent,
                            std::vector<std::uint8_t>& modulus) {
  return IsRsaKey(key) && bignumParameter(key, OSSL_PKEY_PARAM_RSA_E, exponent) &&
         bignumParameter(key, OSSL_PKEY_PARAM_RSA_N, modulus);
}

}  // namespace standin
