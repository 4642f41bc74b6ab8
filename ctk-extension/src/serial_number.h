// A certificate's serial number as the request carries it.
#pragma once

#include <optional>
#include <string>

#include "certificate.h"

namespace ctk {

// Lower-case hexadecimal of the serial number's bytes without leading "0"
// digits ("0" when nothing is left), or nothing when the certificate yields
// no serial number.
std::optional<std::string> getSerialNumberHex(const SecCertificate& certificate);

}  // namespace ctk
