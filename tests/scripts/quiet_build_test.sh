#!/bin/sh
# scripts/build.sh, which scripts/run.sh and scripts/dolphin.sh build with, says nothing when
# there is nothing to build: built already, a target leaves standard output and standard error
# empty, and the status is 0. A build that fails gives a status that is not 0.
# Usage: quiet_build_test.sh SOURCE-DIR BUILD-DIR TARGET... (the TARGETs built already; the
# console programs among them, whose own build runs every time)
set -u
src=$1 build=$2
shift 2
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
fail=0
"$src/scripts/build.sh" "$build" "$@" >"$out" 2>"$err" || {
    echo "status $? for a target built already: $(cat "$err")"
    fail=1
}
[ ! -s "$out" ] || { echo "standard output: $(cat "$out")"; fail=1; }
[ ! -s "$err" ] || { echo "standard error: $(cat "$err")"; fail=1; }
if "$src/scripts/build.sh" "$build" no-such-target >"$out" 2>"$err"; then
    echo "a target that does not exist built with status 0"
    fail=1
fi
[ ! -s "$out" ] || { echo "standard output of a failed build: $(cat "$out")"; fail=1; }
exit $fail
