#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the demo need.
# Quick when everything is present: apt-get runs only for what is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git clang clang-format libclang-rt-14-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libsdl1.2-dev libsdl-ttf2.0-dev libglew-dev libgl1-mesa-dri libglu1-mesa-dev mesa-utils
  libmagickwand-dev imagemagick libtinyxml-dev libjpeg-dev
  qtbase5-dev libjack-jackd2-dev jackd2
  xvfb x11-apps ttf-bitstream-vera openssh-server openssh-client util-linux procps python3
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

run() { if [ "$(id -u)" -ne 0 ]; then sudo -E "$@"; else "$@"; fi; }
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
run apt-get update -qq
run apt-get install -y -qq "${missing[@]}"
