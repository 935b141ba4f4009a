#!/usr/bin/env bash
# Installs what building and testing Quillmar needs on Debian 12 (run as root or with sudo).
set -euo pipefail
packages=(cmake g++ make ninja-build ccache pkg-config juce-modules-source
          libexpat1-dev libgtest-dev libbenchmark-dev libxsimd-dev xvfb xauth x11-utils libxtst6 python3-xlib imagemagick
          clang libclang-rt-14-dev ardour jackd2 libjack-jackd2-dev jack-capture gdb)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
