// The layer here offers what the extension's minimum system (version 11)
// offers, so it reports that version.
#include "os_version.h"

namespace {
constexpr NSOperatingSystemVersion kModelledVersion{11, 0, 0};
}

bool isOperatingSystemAtLeast(const NSOperatingSystemVersion& version) {
  if (kModelledVersion.majorVersion != version.majorVersion) return kModelledVersion.majorVersion > version.majorVersion;
  if (kModelledVersion.minorVersion != version.minorVersion) return kModelledVersion.minorVersion > version.minorVersion;
  return kModelledVersion.patchVersion >= version.patchVersion;
}
