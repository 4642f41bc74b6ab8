/*
 * Turns a certificate's serial-number bytes into lower-case hex, two digits per byte, then strips
 * leading zeros.
 */
#include "serial_number.h"

#include <cstdio>

namespace ctk {

std::optional<std::string> getSerialNumberHex(const SecCertificate& certificate) {
  const auto serial = SecCertificateCopySerialNumberData(certificate);
  if (!serial) return std::nullopt;
  std::string hex;
  char digits[3];
  for (const auto byte : *serial) {
    std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned>(byte));
    hex += digits;
  }
  // Example: bytes 00 0a give "000a", trimmed to "a". All-zero bytes or no bytes at all give "0".
  const auto firstNonZero = hex.find_first_not_of('0');
  return firstNonZero == std::string::npos ? std::string("0") : hex.substr(firstNonZero);
}

}  // namespace ctk
