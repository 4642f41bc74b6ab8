// tavrin-ctk-demo: drives the token extension as the system's token service
// would, against a running Tavrin Desktop (or the stand-in, or any peer on
// 127.0.0.1:36523):
//   tavrin-ctk-demo <certificate file, PEM or DER> <key identifier>
// The certificate and key identifier form the token configuration. It asks
// `supports` for each algorithm, signs a digest with each accepted one,
// checks each signature against the certificate and prints one line per
// step. Exits 0 when every accepted algorithm signed and verified.

#include <cstdio>
#include <string>

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "token_service.h"
#include "unified_log.h"

namespace {

// The OpenSSL digest of each algorithm the extension may accept.
const char* digestNameOf(SecKeyAlgorithm algorithm) {
  switch (algorithm) {
    case kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA1: return "SHA1";
    case kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA224: return "SHA224";
    case kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA256: return "SHA256";
    case kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA384: return "SHA384";
    case kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA512: return "SHA512";
    default: return nullptr;
  }
}

struct Certificate {
  explicit Certificate(const PlatformBytes& der) {
    const unsigned char* cursor = der.data();
    x509 = d2i_X509(nullptr, &cursor, static_cast<long>(der.size()));
  }
  ~Certificate() { X509_free(x509); }
  X509* x509 = nullptr;
};

PlatformBytes digestOf(const char* name, const std::string& message) {
  const EVP_MD* md = EVP_get_digestbyname(name);
  PlatformBytes digest(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  if (md == nullptr || EVP_Digest(message.data(), message.size(), digest.data(), &length, md, nullptr) != 1) return {};
  digest.resize(length);
  return digest;
}

bool verifies(X509* certificate, const char* digestName, const PlatformBytes& digest, const PlatformBytes& signature) {
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(X509_get0_pubkey(certificate), nullptr);
  const bool ok = context != nullptr && EVP_PKEY_verify_init(context) == 1 &&
                  EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING) == 1 &&
                  EVP_PKEY_CTX_set_signature_md(context, EVP_get_digestbyname(digestName)) == 1 &&
                  EVP_PKEY_verify(context, signature.data(), signature.size(), digest.data(), digest.size()) == 1;
  EVP_PKEY_CTX_free(context);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <certificate file (PEM or DER)> <key identifier>\n", argv[0]);
    return 2;
  }
  const std::string keyId = argv[2];
  const auto der = ctk_service::ReadCertificateFile(argv[1]);
  if (!der) {
    std::fprintf(stderr, "cannot read a certificate from %s\n", argv[1]);
    return 2;
  }
  const Certificate certificate(*der);
  std::printf("configuration: key identifier \"%s\", certificate %s (%zu bytes DER)\n", keyId.c_str(), argv[1],
              der->size());

  ctk_service::TokenService service;
  service.addCertificateConfiguration("demo", keyId, *der);
  const auto token = service.token("demo");
  std::printf("driver -> token for configuration \"demo\": %s\n", token ? "made" : "none");
  if (!token) return 1;
  const auto session = service.session(*token);
  std::printf("token -> session: %s\n", session ? "opened" : "none");
  if (!session) return 1;

  int accepted = 0;
  int verified = 0;
  for (const SecKeyAlgorithm algorithm : AllSecKeyAlgorithms()) {
    const bool supported = service.supports(*session, TKTokenOperationSignData, algorithm);
    std::printf("supports sign with %s: %s\n", SecKeyAlgorithmName(algorithm).c_str(), supported ? "yes" : "no");
    const char* digestName = digestNameOf(algorithm);
    if (!supported || digestName == nullptr) continue;
    ++accepted;
    const PlatformBytes digest = digestOf(digestName, "A document signed through the token extension.\n");
    NSErrorRef error;
    const auto signature = service.sign(*session, digest, algorithm, &error);
    if (!signature) {
      std::printf("  sign %s digest: failed: %s\n", digestName, error ? error->description().c_str() : "no error");
      continue;
    }
    const bool good = verifies(certificate.x509, digestName, digest, *signature);
    std::printf("  sign %s digest: %zu-byte signature, %s with the certificate\n", digestName, signature->size(),
                good ? "verifies" : "DOES NOT VERIFY");
    if (good) ++verified;
  }
  std::printf("%d of %d accepted algorithms signed and verified\n", verified, accepted);
  return accepted > 0 && verified == accepted ? 0 : 1;
}
