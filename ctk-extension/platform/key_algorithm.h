// Key algorithms as the token service names them, and the algorithm object it
// passes with a request: it answers the "is algorithm" test and describes
// itself.
#pragma once

#include <string>
#include <vector>

enum class SecKeyAlgorithm {
  RSASignatureRaw,
  RSASignatureDigestPKCS1v15Raw,
  RSASignatureDigestPKCS1v15SHA1,
  RSASignatureDigestPKCS1v15SHA224,
  RSASignatureDigestPKCS1v15SHA256,
  RSASignatureDigestPKCS1v15SHA384,
  RSASignatureDigestPKCS1v15SHA512,
  RSASignatureMessagePKCS1v15SHA256,
  RSASignatureDigestPSSSHA256,
  RSAEncryptionPKCS1,
  ECDSASignatureDigestX962SHA256,
  ECDHKeyExchangeStandard,
};

constexpr SecKeyAlgorithm kSecKeyAlgorithmRSASignatureRaw = SecKeyAlgorithm::RSASignatureRaw;
constexpr SecKeyAlgorithm kSecKeyAlgorithmRSASignatureDigestPKCS1v15Raw = SecKeyAlgorithm::RSASignatureDigestPKCS1v15Raw;
constexpr SecKeyAlgorithm kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA1 = SecKeyAlgorithm::RSASignatureDigestPKCS1v15SHA1;
constexpr SecKeyAlgorithm kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA224 = SecKeyAlgorithm::RSASignatureDigestPKCS1v15SHA224;
constexpr SecKeyAlgorithm kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA256 = SecKeyAlgorithm::RSASignatureDigestPKCS1v15SHA256;
constexpr SecKeyAlgorithm kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA384 = SecKeyAlgorithm::RSASignatureDigestPKCS1v15SHA384;
constexpr SecKeyAlgorithm kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA512 = SecKeyAlgorithm::RSASignatureDigestPKCS1v15SHA512;
constexpr SecKeyAlgorithm kSecKeyAlgorithmRSASignatureMessagePKCS1v15SHA256 = SecKeyAlgorithm::RSASignatureMessagePKCS1v15SHA256;
constexpr SecKeyAlgorithm kSecKeyAlgorithmRSASignatureDigestPSSSHA256 = SecKeyAlgorithm::RSASignatureDigestPSSSHA256;
constexpr SecKeyAlgorithm kSecKeyAlgorithmRSAEncryptionPKCS1 = SecKeyAlgorithm::RSAEncryptionPKCS1;
constexpr SecKeyAlgorithm kSecKeyAlgorithmECDSASignatureDigestX962SHA256 = SecKeyAlgorithm::ECDSASignatureDigestX962SHA256;
constexpr SecKeyAlgorithm kSecKeyAlgorithmECDHKeyExchangeStandard = SecKeyAlgorithm::ECDHKeyExchangeStandard;

// Every algorithm above, for tests and demonstrations that walk them all.
const std::vector<SecKeyAlgorithm>& AllSecKeyAlgorithms();
// The algorithm's own name, as "rsaSignatureDigestPKCS1v15SHA256".
std::string SecKeyAlgorithmName(SecKeyAlgorithm algorithm);

// The algorithm of a request. A request may stand for a chain of algorithms
// (one the caller asked for and those it can be reduced to); the test
// answers for any of them.
class TKTokenKeyAlgorithm {
 public:
  explicit TKTokenKeyAlgorithm(SecKeyAlgorithm algorithm, std::vector<SecKeyAlgorithm> alsoSupports = {});

  bool isAlgorithm(SecKeyAlgorithm algorithm) const;
  std::string description() const;

 private:
  SecKeyAlgorithm algorithm_;
  std::vector<SecKeyAlgorithm> alsoSupports_;
};
