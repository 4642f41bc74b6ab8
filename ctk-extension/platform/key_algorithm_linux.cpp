/*
 * Lists, names and matches the key algorithms: one static list, a name switch, and request objects
 * that match their own algorithm or any in the chain they were made with.
 */
#include "key_algorithm.h"

#include <algorithm>

// Built once on the first call and returned by reference. A new enum value must be added here and
// in the name switch.
const std::vector<SecKeyAlgorithm>& AllSecKeyAlgorithms() {
  static const std::vector<SecKeyAlgorithm> all = {
      SecKeyAlgorithm::RSASignatureRaw,
      SecKeyAlgorithm::RSASignatureDigestPKCS1v15Raw,
      SecKeyAlgorithm::RSASignatureDigestPKCS1v15SHA1,
      SecKeyAlgorithm::RSASignatureDigestPKCS1v15SHA224,
      SecKeyAlgorithm::RSASignatureDigestPKCS1v15SHA256,
      SecKeyAlgorithm::RSASignatureDigestPKCS1v15SHA384,
      SecKeyAlgorithm::RSASignatureDigestPKCS1v15SHA512,
      SecKeyAlgorithm::RSASignatureMessagePKCS1v15SHA256,
      SecKeyAlgorithm::RSASignatureDigestPSSSHA256,
      SecKeyAlgorithm::RSAEncryptionPKCS1,
      SecKeyAlgorithm::ECDSASignatureDigestX962SHA256,
      SecKeyAlgorithm::ECDHKeyExchangeStandard,
  };
  return all;
}

// With no default case, a compiler's missing-case warning can flag any enumerator left out of the
// switch.
std::string SecKeyAlgorithmName(SecKeyAlgorithm algorithm) {
  switch (algorithm) {
    case SecKeyAlgorithm::RSASignatureRaw: return "rsaSignatureRaw";
    case SecKeyAlgorithm::RSASignatureDigestPKCS1v15Raw: return "rsaSignatureDigestPKCS1v15Raw";
    case SecKeyAlgorithm::RSASignatureDigestPKCS1v15SHA1: return "rsaSignatureDigestPKCS1v15SHA1";
    case SecKeyAlgorithm::RSASignatureDigestPKCS1v15SHA224: return "rsaSignatureDigestPKCS1v15SHA224";
    case SecKeyAlgorithm::RSASignatureDigestPKCS1v15SHA256: return "rsaSignatureDigestPKCS1v15SHA256";
    case SecKeyAlgorithm::RSASignatureDigestPKCS1v15SHA384: return "rsaSignatureDigestPKCS1v15SHA384";
    case SecKeyAlgorithm::RSASignatureDigestPKCS1v15SHA512: return "rsaSignatureDigestPKCS1v15SHA512";
    case SecKeyAlgorithm::RSASignatureMessagePKCS1v15SHA256: return "rsaSignatureMessagePKCS1v15SHA256";
    case SecKeyAlgorithm::RSASignatureDigestPSSSHA256: return "rsaSignatureDigestPSSSHA256";
    case SecKeyAlgorithm::RSAEncryptionPKCS1: return "rsaEncryptionPKCS1";
    case SecKeyAlgorithm::ECDSASignatureDigestX962SHA256: return "ecdsaSignatureDigestX962SHA256";
    case SecKeyAlgorithm::ECDHKeyExchangeStandard: return "ecdhKeyExchangeStandard";
  }
  // Reached only for a value outside the enumerators, such as an out-of-range integer cast to the
  // enum.
  return "unknown";
}

TKTokenKeyAlgorithm::TKTokenKeyAlgorithm(SecKeyAlgorithm algorithm, std::vector<SecKeyAlgorithm> alsoSupports)
    : algorithm_(algorithm), alsoSupports_(std::move(alsoSupports)) {}

// An empty chain matches only the primary algorithm. Built with MessagePKCS1v15SHA256 and
// {DigestPKCS1v15SHA256}, the object answers true for both of those and false for
// DigestPKCS1v15SHA1.
bool TKTokenKeyAlgorithm::isAlgorithm(SecKeyAlgorithm algorithm) const {
  return algorithm == algorithm_ ||
         std::find(alsoSupports_.begin(), alsoSupports_.end(), algorithm) != alsoSupports_.end();
}

// Names the primary algorithm only, not the chain it also answers for.
std::string TKTokenKeyAlgorithm::description() const {
  return "<TKTokenKeyAlgorithm " + SecKeyAlgorithmName(algorithm_) + ">";
}
