// Certificates: made from DER bytes, asked for their serial number.
#pragma once

#include <memory>
#include <optional>

#include "platform_bytes.h"

class SecCertificate;
using SecCertificateRef = std::shared_ptr<const SecCertificate>;

// A certificate object from the DER encoding of an X.509 certificate, or null
// when the bytes are not exactly one certificate.
SecCertificateRef SecCertificateCreateWithData(const PlatformBytes& der);

// The content bytes of the certificate's serialNumber INTEGER as encoded
// (a leading 00 kept), or nothing.
std::optional<PlatformBytes> SecCertificateCopySerialNumberData(const SecCertificate& certificate);
