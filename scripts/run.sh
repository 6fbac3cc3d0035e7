#!/bin/sh
# Builds a loader and starts it in the simulated console, in this terminal, on the demo card:
# loader_text, or the program named first (loader_text or loader_gfx). The other arguments are
# the simulator's options.
set -eu
cd "$(dirname "$0")/.."
program=loader_text
case ${1:-} in loader_text | loader_gfx)
    program=$1
    shift
    ;;
esac
scripts/install-deps.sh
cmake -S . -B build/gcc -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=gcc \
    -DCMAKE_CXX_COMPILER=g++ > /dev/null
cmake --build build/gcc --target "$program"
exec "build/gcc/$program/$program" "$@"
