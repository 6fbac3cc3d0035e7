#!/bin/sh
# Configures one of the project's build folders. Each folder has one build type and one set of
# options, whichever command configures it, so going from one command to another never
# reconfigures a folder and rebuilds its tree:
#   build/gcc             g++ Release, warnings as errors: everything and every test (test.sh)
#   build/clang-sanitize  clang Release under AddressSanitizer and UndefinedBehaviorSanitizer,
#                         warnings as errors (test.sh)
#   build/powerpc         the modules and their unit tests for 32-bit PowerPC, MinSizeRel,
#                         warnings as errors (test.sh)
#   build/run             g++ RelWithDebInfo, the programs and tools without the tests (run.sh,
#                         dolphin.sh)
# Usage: scripts/configure.sh FOLDER; scripts/configure.sh --list prints the folders.
set -eu
cd "$(dirname "$0")/.."

folders="build/gcc build/clang-sanitize build/powerpc build/run"
folder=${1:-}
case $folder in
--list)
    echo "$folders"
    exit 0
    ;;
build/gcc)
    set -- -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
        -DPELLOWIN_WERROR=ON
    ;;
build/clang-sanitize)
    set -- -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DPELLOWIN_SANITIZE=ON -DPELLOWIN_WERROR=ON
    ;;
build/powerpc)
    set -- -DCMAKE_BUILD_TYPE=MinSizeRel -DCMAKE_TOOLCHAIN_FILE=cmake/powerpc-linux-gnu.cmake \
        -DPELLOWIN_FULL=OFF -DPELLOWIN_WERROR=ON
    ;;
build/run)
    set -- -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
        -DPELLOWIN_TESTS=OFF
    ;;
*)
    echo "usage: scripts/configure.sh FOLDER (one of: $folders) | --list" >&2
    exit 2
    ;;
esac
cmake -S . -B "$folder" -G Ninja "$@"
