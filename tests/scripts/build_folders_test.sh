#!/bin/sh
# Each build folder is configured in one place, one way, and the README names it: the commands
# (run.sh, dolphin.sh, test.sh) configure through scripts/configure.sh only, so running one after
# another never reconfigures a folder with another build type and rebuilds it.
# Usage: build_folders_test.sh SOURCE-DIR
set -u
src=$1
fail=0
folders=$("$src/scripts/configure.sh" --list) || {
    echo "configure.sh --list failed"
    exit 1
}
for folder in $folders; do
    grep -q "\`$folder\`" "$src/README.md" || {
        echo "README.md does not name the build folder $folder"
        fail=1
    }
done
for script in "$src"/scripts/*.sh; do
    [ "$(basename "$script")" = configure.sh ] && continue
    if grep -n 'cmake .*-B\|cmake -S' "$script"; then
        echo "$script configures a build folder itself, not through configure.sh"
        fail=1
    fi
    for folder in $(grep -o 'build/[a-z-]*' "$script" | sort -u); do
        echo "$folders" | grep -qw -- "$folder" || {
            echo "$script uses $folder, which configure.sh does not configure"
            fail=1
        }
    done
done
"$src/scripts/configure.sh" build/other 2> /dev/null
status=$?
[ "$status" -eq 2 ] || {
    echo "configure.sh of an unknown folder exited $status, not 2"
    fail=1
}
exit $fail
