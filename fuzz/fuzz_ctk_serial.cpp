// The token extension's certificate reading: any bytes as certificate data;
// when they are one certificate, its serial number text is lower-case
// hexadecimal without a leading zero digit, or "0".
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "certificate.h"
#include "serial_number.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const SecCertificateRef certificate = SecCertificateCreateWithData(PlatformBytes(data, data + size));
  if (!certificate) return 0;
  const auto serial = SecCertificateCopySerialNumberData(*certificate);
  const auto hex = ctk::getSerialNumberHex(*certificate);
  if (serial.has_value() != hex.has_value()) std::abort();
  if (!hex) return 0;
  if (hex->empty() || hex->find_first_not_of("0123456789abcdef") != std::string::npos) std::abort();
  if (*hex != "0" && (*hex)[0] == '0') std::abort();
  if (hex->size() > serial->size() * 2) std::abort();
  return 0;
}
