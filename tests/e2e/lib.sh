# lib.sh: helpers for the end-to-end tests: a private Xvfb, waiting with deadlines, keys held as a
# person holds them, screenshots and pixel colours. Sourced by scripts that set their own shell options.

fail() { echo "FAIL: $*" >&2; exit 1; }

need() {
    local tool=$1 package=$2
    command -v "$tool" >/dev/null 2>&1 || fail "$tool is missing: install the Debian package $package (scripts/setup.sh does)"
}

need Xvfb xvfb
need xdotool xdotool
need convert imagemagick
need import imagemagick

work=$(mktemp -d "${TMPDIR:-/tmp}/tarnel-e2e-XXXXXX")
xvfb_pid=""
game_pid=""

cleanup() {
    [ -n "$game_pid" ] && kill "$game_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
    local deadline=$((SECONDS + $1)); shift
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.1
    done
}

# -noreset: by default the server resets each time its last client leaves, and drops a client that
# connects at that moment: an xdotool call then fails to open the display, and a game starting then
# never opens its window. Every xdotool call is a client of its own, so that moment comes often.
# The screen is 1280x720, or $1 (WIDTHxHEIGHT).
start_xvfb() {
    local display_file="$work/display"
    Xvfb -displayfd 7 -screen 0 "${1:-1280x720}x24" -nolisten tcp -noreset 7>"$display_file" 2>"$work/xvfb.log" &
    xvfb_pid=$!
    wait_for 120 test -s "$display_file" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
    export DISPLAY=":$(head -n 1 "$display_file")"
}

# Starts the game in the directory $1, with the options that follow, stdout and stderr in $1/out.txt and
# $1/err.txt, and waits for its window. No leak check at exit: it stops every thread of the graphics stack (Mesa, SDL,
# D-Bus) to scan them, and its tracer crashes now and then doing so; the headless tests leak-check the
# game's own code.
start_game() {
    local dir=$1
    shift
    (cd "$dir" && exec env ASAN_OPTIONS=detect_leaks=0 "$game" "$@" >"$dir/out.txt" 2>"$dir/err.txt") &
    game_pid=$!
    wait_for_window "$dir/err.txt"
}

# The window of the game started as $game_pid, found by its process: a window of an earlier game
# that the server has not torn down yet bears the same title.
game_window() { xdotool search --pid "$game_pid" --name '^Tarnel game$' 2>/dev/null | head -n 1; }

window_shown_or_game_gone() { [ -n "$(game_window)" ] || ! kill -0 "$game_pid" 2>/dev/null; }

# Keeps the window's id in $window. The deadline is a bound for a broken start, not a measure: a
# sanitizer build on a machine whose every core is busy takes many seconds to its first frame.
wait_for_window() {
    local err=$1
    wait_for 240 window_shown_or_game_gone || fail "no window titled 'Tarnel game' appeared; stderr: $(tail -n 5 "$err")"
    window=$(game_window)
    [ -n "$window" ] || fail "the game ended before its window appeared; stderr: $(tail -n 5 "$err")"
    xdotool windowfocus --sync "$window" 2>/dev/null || true
}

# Holds a key for about 100 ms, or for $2 seconds.
press() {
    xdotool keydown "$1"
    sleep "${2:-0.1}"
    xdotool keyup "$1"
}

# Holds the key $1 until the command after the deadline $2 succeeds, and says whether it did. Under
# load one frame can outlast a short press, which the game then never sees.
hold_until() {
    local key=$1 deadline=$2; shift 2
    local status=0
    xdotool keydown "$key"
    wait_for "$deadline" "$@" || status=$?
    xdotool keyup "$key"
    return "$status"
}

# Waits for the game to end and checks its status.
expect_exit_zero() {
    local status=0
    local deadline=$((SECONDS + 120))
    while kill -0 "$game_pid" 2>/dev/null; do
        [ "$SECONDS" -lt "$deadline" ] || fail "the game did not end"
        sleep 0.1
    done
    wait "$game_pid" || status=$?
    game_pid=""
    [ "$status" -eq 0 ] || fail "the game ended with status $status; stderr: $(tail -n 20 "$1/err.txt")"
}

screenshot() { import -window "$window" "$1"; }

# Prints the colour of pixel ($2, $3) of image $1 as "r,g,b".
pixel() {
    convert "$1" -crop "1x1+$2+$3" -depth 8 txt:- | sed -n 's/.*(\([0-9]*\),\([0-9]*\),\([0-9]*\).*/\1,\2,\3/p' | head -n 1
}

game=$(realpath "$1")
