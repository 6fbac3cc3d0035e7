# Sourced by scripts/run.sh and scripts/dolphin.sh: the loader their first argument names
# (loader_text or loader_gfx) goes into $program and off their arguments; without one, loader_text.
program=loader_text
case ${1:-} in loader_text | loader_gfx)
    program=$1
    shift
    ;;
esac
