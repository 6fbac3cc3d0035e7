#!/bin/sh
# loader_text in the window front end on the demo card, under an X server of its own: the test
# runs inside xvfb-run, as a user without a desktop would start the window. The window's content
# is read back from the X server and compared with the pictures the same run writes, or that a
# headless run of the same input leaves (the simulator is deterministic).
#
#   window_test.sh CASE LOADER CARD [TV SCALE]
#
# LOADER is the host build's program, or console_sim and the program for the console it starts,
# separated by a space ("console_sim loader_text.elf"): the window is named after the first.
# The cases picture, keys, fault, logo and no-display hold for both; the others are about the
# host build's hand-over.
#
#   picture TV SCALE  a script plays in the window up to the menu: the window takes the mode's
#                     size, scaled, shows the run's own --screenshot, its title the program, the
#                     TV mode and "menu"
#   keys              keys typed into the window start the menu and move its cursor; the
#                     title shows the linked Wii Remote's LEDs
#   stopped           without the processor the run ends by itself at the hand-over: the
#                     window stays with the last picture until q, its title says the program
#                     was started and stopped
#   program           the started program runs on the console's processor: the window shows
#                     the picture it paints and the key that changes it
#   fault             the started program crashes the console: the window stays with the
#                     last picture, its title says the program faulted, the run's status is 3
#   returned          the started program returns to the loader: the title says so
#   resized TV 1      the window resized to 1.6 times the picture shows it at 1x with black
#                     bars, pixel for pixel; to 3/4 of it, shrunk smoothly: close to the picture
#                     scaled down, not rows of it left out
#   logo              loader_gfx (LOADER names it): its logo, in colour, as its screenshot
#   no-display        without a display --window fails in one line, with status 2
set -eu
what=$1 loader=$2 card=$3 tv=${4:-ntsc} scale=${5:-2}
# No network: the runs side by side would share its port, 4299.
loader="$loader --net-port 0"
program=$(basename "${loader%% *}")
dir=$(mktemp -d)
pid=
cleanup() {
    [ -z "$pid" ] || kill "$pid" 2>/dev/null || true
    rm -rf "$dir"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Every windowed run ends by itself whatever the test does: 3600 frames, a minute, room enough for
# the checks below on a loaded machine. The waits below last while the run does (and, for a window
# that stays after its run, 1000 tries).
limit=3600
# The console's screen up to the menu, and a script line per argument.
to_menu='wait "Press A to continue"
press A
wait ">>"'

lines() { printf '%s\n' "$@"; }

# expect NAME LINES...: the picture a headless run of the script LINES leaves, as NAME.png, and
# scaled as the window shows it, as NAME.win.png.
expect() {
    name=$1
    shift
    lines "$@" quit >"$dir/$name.script"
    $loader --headless --sd "$card" --tv "$tv" --script "$dir/$name.script" \
        --screenshot "$dir/$name.png" 2>"$dir/$name.err" ||
        fail "the headless run for $name failed: $(cat "$dir/$name.err")"
    scaled "$dir/$name.png" "$dir/$name.win.png"
}

# scaled IN OUT: the picture with each pixel a SCALE x SCALE square.
scaled() { convert "$1" -scale "$((scale * 100))%" "$2"; }

# same A B: the two pictures are equal, pixel for pixel.
same() { compare -metric AE "$1" "$2" null: 2>/dev/null; }

# start ARGS...: the loader in its window in the background; win is the window once it shows.
start() {
    $loader --window --sd "$card" --tv "$tv" --scale "$scale" --max-frames $limit \
        --screenshot "$dir/own.png" --screen "$dir/own.txt" "$@" 2>"$dir/err" &
    pid=$!
    tries=0
    until win=$(xdotool search --onlyvisible --name "^$program - " 2>/dev/null); do
        running || fail "the run ended before its window showed: $(cat "$dir/err")"
        tries=$((tries + 1))
        [ $tries -lt 1000 ] || fail "no window"
        sleep 0.05
    done
    # Keys go where the input focus is; there is no window manager to give it.
    xdotool windowfocus --sync "$win"
}

running() { kill -0 "$pid" 2>/dev/null; }

# finish STATUS: the run ends with STATUS.
finish() {
    status=0
    wait "$pid" || status=$?
    pid=
    [ "$status" -eq "$1" ] || fail "status $status, not $1: $(cat "$dir/err")"
}

# shows NAME: reads the window back until it shows NAME.win.png; the last read stays in cap.png.
shows() {
    tries=0
    until import -window "$win" "$dir/cap.png" 2>/dev/null && same "$dir/cap.png" "$dir/$1.win.png"; do
        running || fail "the run ended before the window showed $1"
        tries=$((tries + 1))
        [ $tries -lt 1000 ] || fail "the window never showed $1"
    done
}

# titled PATTERN: waits for the window's title to match PATTERN (grep -E).
titled() {
    tries=0
    until xdotool getwindowname "$win" | grep -Eq "$1"; do
        running || fail "the run ended before the title matched $1"
        tries=$((tries + 1))
        [ $tries -lt 1000 ] || fail "title $(xdotool getwindowname "$win"), not $1"
        sleep 0.05
    done
}

case $what in
picture)
    expect menu "$to_menu"
    lines "$to_menu" >"$dir/window.script"
    start --script "$dir/window.script"
    shows menu
    height=480 mode=NTSC
    [ "$tv" = pal ] && height=528 mode=PAL
    eval "$(xdotool getwindowgeometry --shell "$win")"
    [ "$WIDTH" -eq $((640 * scale)) ] && [ "$HEIGHT" -eq $((height * scale)) ] ||
        fail "window ${WIDTH}x$HEIGHT, not the mode's 640x$height scaled by $scale"
    # The Wii Remotes follow, when there are any.
    title=$(xdotool getwindowname "$win")
    case $title in
    "$program - $mode 640x$height - menu" | "$program - $mode 640x$height - menu - "*) ;;
    *) fail "title: $title" ;;
    esac
    xdotool key q
    finish 0
    # What the window showed last is what the run wrote at its end.
    scaled "$dir/own.png" "$dir/own.win.png"
    same "$dir/cap.png" "$dir/own.win.png" || fail "the window and the run's screenshot differ"
    ;;
keys)
    expect prompt 'wait "Press A to continue"'
    expect menu "$to_menu"
    expect down "$to_menu" 'press DOWN' 'frames 10'
    same "$dir/menu.png" "$dir/down.png" && fail "Down leaves the menu as it was: nothing to see"
    start
    shows prompt
    # By the key wait the loader has linked the Wii Remote in range and lit its first LED.
    titled ' - menu - Wii Remote 1: LEDs [*]---$'
    xdotool key a
    shows menu
    xdotool key Down
    shows down
    xdotool key q
    finish 0
    grep -qx '>>MEM1.DOL' "$dir/own.txt" || fail "the cursor is not on the second name: $(cat "$dir/own.txt")"
    same "$dir/own.png" "$dir/down.png" || fail "the run's screenshot is not the moved menu"
    ;;
stopped)
    lines "$to_menu" 'press A' >"$dir/window.script"
    start --script "$dir/window.script" --cpu off
    titled ' - started program at 0x8[0-9A-F]{7}, stopped( - |$)'
    # The screenshot is written at the end of the run, before the window waits for q.
    [ -s "$dir/own.png" ] || fail "no screenshot while the window waits"
    scaled "$dir/own.png" "$dir/own.win.png"
    shows own
    xdotool key q
    finish 0
    grep -q 'control passed to the loaded program at 0x' "$dir/err" || fail "$(cat "$dir/err")"
    ;;
program)
    # MEM1.ELF, the first name, paints red with a white box; A makes it yellow.
    expect painted "$to_menu" 'press A' 'frames 30'
    expect yellow "$to_menu" 'press A' 'frames 30' 'press A' 'frames 10'
    same "$dir/painted.png" "$dir/yellow.png" && fail "A leaves the picture as it was"
    lines "$to_menu" 'press A' >"$dir/window.script"
    start --script "$dir/window.script"
    shows painted
    # The title shows what it reports over its debug output.
    titled ' - started program at 0x80004000 - .* - program: MEM1: '
    xdotool key a
    shows yellow
    xdotool key q
    finish 0
    same "$dir/own.png" "$dir/yellow.png" || fail "the run's screenshot is not the yellow picture"
    ;;
fault)
    # FAULT.ELF, the seventh name, stores where nothing is.
    lines "$to_menu" 'press DOWN' 'press DOWN' 'press DOWN' 'press DOWN' 'press DOWN' \
        'press DOWN' 'wait ">>FAULT.ELF"' 'press A' >"$dir/window.script"
    start --script "$dir/window.script"
    # In console_sim the loader itself is the program that faults: no hand-over to name.
    faulted='started program at 0x8[0-9A-F]{7} faulted'
    [ "$program" = console_sim ] && faulted=fault
    titled " - $faulted( - |\$)"
    scaled "$dir/own.png" "$dir/own.win.png"
    shows own
    xdotool key q
    finish 3
    grep -q 'machine fault: ' "$dir/err" || fail "$(cat "$dir/err")"
    [ "$program" = console_sim ] ||
        grep -q 'control passed to the loaded program at 0x8[0-9A-F]*, which faulted' "$dir/err" ||
        fail "$(cat "$dir/err")"
    ;;
returned)
    lines "$to_menu" 'press A' >"$dir/window.script"
    start --script "$dir/window.script" --entry-returns
    titled ' - started program at 0x8[0-9A-F]{7} returned to the loader( - |$)'
    xdotool key q
    finish 0
    grep -q 'control passed to the loaded program at 0x8[0-9A-F]*, which returned to the loader' \
        "$dir/err" || fail "$(cat "$dir/err")"
    ;;
resized)
    expect menu "$to_menu"
    lines "$to_menu" >"$dir/window.script"
    start --script "$dir/window.script"
    shows menu
    # Not a whole multiple: the largest that fits (1x), centred in black.
    xdotool windowsize --sync "$win" 1024 768
    convert "$dir/menu.png" -background black -gravity center -extent 1024x768 "$dir/bars.win.png"
    shows bars
    # Smaller than the picture: shrunk at its aspect, smoothly. Compared with the picture
    # scaled down, pixels a quarter of the range off are few: the nearest pixel's rows and
    # columns left out make some 1700 such.
    xdotool windowsize --sync "$win" 480 360
    convert "$dir/menu.png" -resize 480x360 "$dir/small.png"
    tries=0
    until import -window "$win" "$dir/cap.png" 2>/dev/null &&
        [ "$(identify -format %wx%h "$dir/cap.png")" = 480x360 ] &&
        off=$(compare -metric AE -fuzz 25% "$dir/cap.png" "$dir/small.png" null: 2>&1 || true) &&
        [ "${off%%.*}" -lt 100 ]; do
        running || fail "the run ended before the window showed the shrunk picture"
        tries=$((tries + 1))
        [ $tries -lt 200 ] || fail "the shrunk window differs from the picture scaled down: $off pixels"
        sleep 0.05
    done
    xdotool key q
    finish 0
    ;;
logo)
    expect logo 'frames 60'
    start
    shows logo
    xdotool key q
    finish 0
    scaled "$dir/own.png" "$dir/own.win.png"
    same "$dir/cap.png" "$dir/own.win.png" || fail "the window and the run's screenshot differ"
    ;;
no-display)
    status=0
    env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR -u SDL_VIDEODRIVER \
        $loader --window --sd "$card" >"$dir/out" 2>"$dir/err" || status=$?
    [ "$status" -eq 2 ] || fail "status $status, not 2"
    [ ! -s "$dir/out" ] || fail "output: $(cat "$dir/out")"
    [ "$(wc -l <"$dir/err")" -eq 1 ] || fail "not one line: $(cat "$dir/err")"
    grep -q "^$program: the window needs a display" "$dir/err" || fail "$(cat "$dir/err")"
    ;;
*)
    fail "no case $what"
    ;;
esac
