// The digest algorithms the stand-in signs for, and the DER DigestInfo that
// RSA PKCS#1 v1.5 signs over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace standin {

struct DigestAlgorithm {
  const char* canonicalName;   // lower-case name, as a DigestInfo reader reports it
  std::size_t digestLength;    // bytes
  std::vector<std::uint8_t> digestInfoPrefix;  // DER up to the digest's OCTET STRING contents
};

// Accepts the lower-case names ("sha1" .. "sha512", "md5") and the upper-case
// identifiers ("SHA1" .. "SHA512", "MD5"); returns null for anything else.
const DigestAlgorithm* FindDigestAlgorithm(const std::string& name);

std::vector<std::uint8_t> BuildDigestInfo(const DigestAlgorithm& algorithm,
                                          const std::vector<std::uint8_t>& digest);

}  // namespace standin
