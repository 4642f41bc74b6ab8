// Self-signed RSA certificates made in the test, with a chosen serial number.
#pragma once

#include <string>

#include "platform_bytes.h"

namespace ctk_test {

// DER of a self-signed certificate with an RSA key of `bits` and the serial
// number given as signed decimal text (such as "36609" or "-1").
PlatformBytes MakeCertificateDer(const std::string& serialDecimal, int bits = 1024);

}  // namespace ctk_test
