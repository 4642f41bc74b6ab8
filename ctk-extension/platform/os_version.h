// The running system's version.
#pragma once

struct NSOperatingSystemVersion {
  long majorVersion;
  long minorVersion;
  long patchVersion;
};

bool isOperatingSystemAtLeast(const NSOperatingSystemVersion& version);
