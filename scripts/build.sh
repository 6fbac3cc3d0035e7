#!/bin/sh
# Configures a build folder once (scripts/configure.sh) and builds targets in it, saying nothing
# when there is nothing to build; the build's lines go to standard error, so that the program a
# script runs next has standard output to itself.
#   scripts/build.sh FOLDER TARGET...
set -eu
cd "$(dirname "$0")/.."
folder=$1
shift
# Once configured, the build itself runs CMake again when the project's lists change.
[ -f "$folder/build.ninja" ] || scripts/configure.sh "$folder" >&2
# The lines every build prints, work or none, are left out: CMake's check of the folders it
# lists files of, the steps around the console programs' own build (which runs every time and
# prints its lines when it has work), and Ninja's word that there is no work. The build's own
# status comes back on descriptor 3, past the filter.
step='^\[[0-9]*/[0-9]*\] '
status=$({
    {
        cmake --build "$folder" --target "$@" 2>&1
        echo $? >&3
    } | { grep --line-buffered -v -e "${step}Re-checking globbed directories\.\.\.\$" \
        -e "${step}Performing build step for '[a-z_]*'\$" -e "${step}No install step for " \
        -e "${step}Completed '[a-z_]*'\$" -e '^ninja: no work to do\.$' || true; } >&2
} 3>&1)
exit "$status"
