// Small services the extension's parts share: request ids, the digest name of
// a signature algorithm, the start of Tavrin Desktop and the location of the
// shared container.
#pragma once

#include <optional>
#include <string>

#include "key_algorithm.h"

namespace ctk {

class CustomLogger;

class Util {
 public:
  // 16 lower-case hexadecimal digits from the system's random generator.
  static std::string genUnsafeRandomId();
  // "SHA1" to "SHA512" for the five RSA PKCS#1 v1.5 digest signatures, else nothing.
  static std::optional<std::string> getDigestAlgorithm(const TKTokenKeyAlgorithm& algorithm);
  // Asks the system to open Tavrin Desktop in the background; returns at once.
  static void runApp();
  // The container of the application group shared with Tavrin Desktop.
  static std::optional<std::string> getGroupDir();

 private:
  static CustomLogger& logger();
};

// The compiled-in self-start setting.
bool selfStartEnabled();

}  // namespace ctk
