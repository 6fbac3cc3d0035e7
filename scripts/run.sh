#!/bin/sh
# Builds loader_text and starts it in the simulated console, in this terminal, on the demo card.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/gcc -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=gcc \
    -DCMAKE_CXX_COMPILER=g++ > /dev/null
cmake --build build/gcc --target loader_text
exec build/gcc/loader_text/loader_text "$@"
