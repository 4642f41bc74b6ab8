/*
 * Implements the small helpers declared in util.h. These are a logger made on first use and kept
 * for the whole process, random hexadecimal request ids, a mapping from RSA PKCS#1 v1.5
 * digest-signature algorithms to digest names, the lookup of the shared app-group container, and
 * the compiled-in self-start setting.
 */
#include "util.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "app_group_container.h"
#include "ctk_build_config.h"
#include "custom_logger.h"

namespace ctk {

CustomLogger& Util::logger() {
  // Made once, even when first uses race; kept for the life of the process.
  static CustomLogger* const instance = new CustomLogger("Util");
  return *instance;
}

std::string Util::genUnsafeRandomId() {
  std::string id;
  char digit[2];
  for (int i = 0; i < 16; ++i) {
    // arc4random_uniform(16) gives a value from 0 to 15, which formats as one lower-case hex
    // digit; digit holds that digit plus the terminating NUL.
    std::snprintf(digit, sizeof digit, "%x", static_cast<unsigned>(arc4random_uniform(16)));
    id += digit;
  }
  return id;
}

std::optional<std::string> Util::getDigestAlgorithm(const TKTokenKeyAlgorithm& algorithm) {
  static const std::pair<SecKeyAlgorithm, const char*> kDigestNames[] = {
      {kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA1, "SHA1"},
      {kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA224, "SHA224"},
      {kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA256, "SHA256"},
      {kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA384, "SHA384"},
      {kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA512, "SHA512"},
  };
  // The first entry that matches gives the name; SHA384 gives "SHA384".
  for (const auto& entry : kDigestNames) {
    if (algorithm.isAlgorithm(entry.first)) return std::string(entry.second);
  }
  // Only the two raw RSA forms are logged as unsupported; any other unmatched algorithm returns
  // nothing without a log line.
  if (algorithm.isAlgorithm(kSecKeyAlgorithmRSASignatureDigestPKCS1v15Raw)) {
    logger().debug("Request for not supported algorithm: rsaSignatureDigestPKCS1v15Raw");
  } else if (algorithm.isAlgorithm(kSecKeyAlgorithmRSASignatureRaw)) {
    logger().debug("Request for not supported algorithm: rsaSignatureRaw");
  }
  return std::nullopt;
}

std::optional<std::string> Util::getGroupDir() {
  return containerURLForSecurityApplicationGroupIdentifier(CTK_APP_GROUP_ID);
}

bool selfStartEnabled() {
  std::string setting = CTK_SELF_START;
  std::transform(setting.begin(), setting.end(), setting.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The compare ignores case, so "TRUE" and "True" turn the setting on; any other text, including
  // an empty one, turns it off.
  return setting == "true";
}

}  // namespace ctk
