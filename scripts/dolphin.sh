#!/bin/sh
# Builds a loader for the console itself and starts it in Dolphin, headless, on the demo card:
# loader_text, or the program named first (loader_text or loader_gfx). Script commands typed
# here drive controller 1 (`press A`, `press DOWN`, `reset 30`, ...), each when it is typed; the
# program's console text comes back line by line, Ctrl-C ends the run. The other arguments are
# dolphin_run's options (--help): --screenshot FILE.png writes the picture on the screen at the
# end, --tv pal or eurgb60 sets the console's video setting.
# Dolphin runs in a network of its own, loopback alone (docs/dolphin.md); --host-network puts it
# on the host's network, its port 4299 open there while a menu is up.
set -eu
cd "$(dirname "$0")/.."
. scripts/program.sh
scripts/install-deps.sh dolphin
scripts/build.sh build/run console_programs dolphin_run demo_card
exec build/run/tools/dolphin/dolphin_run --sd build/run/demo/card.img "$@" \
    "build/run/console/$program.elf"
