#!/bin/sh
# Installs, from Debian 12's packages, everything the build and the tests need. Does nothing when
# all of it is there already.
set -eu

packages="cmake ninja-build g++ clang libclang-rt-14-dev clang-format git
  libgtest-dev libgmock-dev googletest nlohmann-json3-dev libcli11-dev libpng-dev zlib1g-dev
  librsvg2-bin
  mtools dosfstools fdisk console-setup-linux
  g++-powerpc-linux-gnu binutils-powerpc-linux-gnu qemu-user
  dolphin-emu dolphin-emu-data
  libsdl2-dev xvfb xauth xdotool imagemagick libunicorn-dev pkg-config"

missing=""
for p in $packages; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0

echo "installing:$missing"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
# shellcheck disable=SC2086
$sudo apt-get install -y -q --no-install-recommends $missing
