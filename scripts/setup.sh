#!/usr/bin/env bash
# Installs everything the build, the demo and the tests need, from Debian's archive.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  # build
  cmake g++ make pkg-config git
  nlohmann-json3-dev libssl-dev openssl
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-dev
  # network namespaces for tests that use Tavrin Desktop's fixed port
  iproute2 util-linux
  # real PKCS#11 hosts
  opensc gnutls-bin libnss3-tools libengine-pkcs11-openssl python3 python3-pykcs11
  # Windows build and its tests
  g++-mingw-w64-x86-64 wine64 wine
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" = 0 ] || SUDO="sudo"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q "${missing[@]}"
else
  echo "setup: all packages present"
fi
