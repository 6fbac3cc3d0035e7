#!/bin/sh
# Builds everything and runs every test: the g++ build with the programs, tools, sample programs
# and end-to-end tests; the clang build under AddressSanitizer and UndefinedBehaviorSanitizer;
# the unit tests built for 32-bit big-endian PowerPC and run under qemu-ppc; the format check.
# Warnings are errors in all three. The two host builds are Release builds (-O3, NDEBUG), the
# type users build and the one where g++ warns most; the PowerPC build is MinSizeRel.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=$(nproc)
build() { # build DIR CMAKE-ARGS...
    dir=$1
    shift
    cmake -S . -B "$dir" -G Ninja "$@"
    cmake --build "$dir" -j "$jobs"
    ctest --test-dir "$dir" -j "$jobs" --output-on-failure
}

build build/gcc -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
    -DPELLOWIN_WERROR=ON
build build/clang-sanitize -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DPELLOWIN_SANITIZE=ON -DPELLOWIN_WERROR=ON
build build/powerpc -DCMAKE_BUILD_TYPE=MinSizeRel \
    -DCMAKE_TOOLCHAIN_FILE=cmake/powerpc-linux-gnu.cmake -DPELLOWIN_FULL=OFF -DPELLOWIN_WERROR=ON

git ls-files '*.cpp' '*.h' '*.c' | xargs clang-format --dry-run -Werror
echo "all tests passed"
