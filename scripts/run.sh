#!/bin/sh
# Builds a loader and starts it in the simulated console, in this terminal, on the demo card:
# loader_text, or the program named first (loader_text or loader_gfx). The other arguments are
# the simulator's options. It installs only what building and running need (not the test tools)
# and builds in build/run, a folder of its own (scripts/configure.sh).
set -eu
cd "$(dirname "$0")/.."
. scripts/program.sh
scripts/install-deps.sh run
scripts/build.sh build/run "$program" wiiload
exec "build/run/$program/$program" "$@"
