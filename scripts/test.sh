#!/bin/sh
# Builds everything and runs every test: the g++ build with the programs, tools, sample programs
# and end-to-end tests; the clang build under AddressSanitizer and UndefinedBehaviorSanitizer;
# the unit tests built for 32-bit big-endian PowerPC and run under qemu-ppc; the format check.
# Warnings are errors in all three. The two host builds are Release builds (-O3, NDEBUG), the
# type users build and the one where g++ warns most; the PowerPC build is MinSizeRel. Each has its
# folder (scripts/configure.sh).
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh

# PELLOWIN_JOBS: how many jobs the builds and tests run side by side (default: all cores).
jobs=${PELLOWIN_JOBS:-$(nproc)}
for dir in build/gcc build/clang-sanitize build/powerpc; do
    scripts/configure.sh "$dir"
    cmake --build "$dir" -j "$jobs"
    ctest --test-dir "$dir" -j "$jobs" --output-on-failure --output-log "$dir/ctest.log"
    # install-deps.sh installed what every test needs: a test skipped here is a test lost (the
    # tests a folder does not run by design are registered disabled, not skipped).
    if grep -q '(Skipped)' "$dir/ctest.log"; then
        echo "tests skipped in $dir although scripts/install-deps.sh installed what they need:" >&2
        grep '(Skipped)' "$dir/ctest.log" >&2
        exit 1
    fi
done

git ls-files '*.cpp' '*.h' '*.c' | xargs clang-format --dry-run -Werror
echo "all tests passed"
