#!/bin/sh
# Installs, from Debian 12's packages, what one of the project's commands needs, and does nothing
# when all of it is there already:
#   scripts/install-deps.sh run      building and running the programs in the simulated console:
#                                    compilers, the libraries the simulator links, the card tools,
#                                    and the PowerPC cross compiler that builds the demo card's
#                                    sample programs
#   scripts/install-deps.sh dolphin  the same, and Dolphin, with the X server its screenshots
#                                    render on
#   scripts/install-deps.sh          everything the build and the tests need (scripts/test.sh)
set -eu

run="cmake ninja-build g++ pkg-config
  nlohmann-json3-dev libcli11-dev libpng-dev zlib1g-dev libsdl2-dev libunicorn-dev
  librsvg2-bin mtools dosfstools console-setup-linux
  g++-powerpc-linux-gnu binutils-powerpc-linux-gnu"
dolphin="dolphin-emu dolphin-emu-data xvfb xauth"
test="clang libclang-rt-14-dev clang-format git libgtest-dev libgmock-dev googletest fdisk
  qemu-user xdotool imagemagick exfatprogs exfat-fuse fuse3"

mode=${1:-test}
case $mode in
run) packages=$run ;;
dolphin) packages="$run $dolphin" ;;
test) packages="$run $dolphin $test" ;;
*)
    echo "usage: scripts/install-deps.sh [run|dolphin|test]" >&2
    exit 2
    ;;
esac

missing=""
for p in $packages; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0

# On standard error: the program a script runs next has standard output to itself.
echo "installing what $mode needs:$missing" >&2
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q >&2
# shellcheck disable=SC2086
$sudo apt-get install -y -q --no-install-recommends $missing >&2
