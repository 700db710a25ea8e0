#!/usr/bin/env bash
# smoke.sh: the real game starts in an empty directory, makes its data directories, opens its
# window, draws nothing but black outside the status overlay (there is no atlas here), keeps a second
# game off its world, and ends with status 0 on Escape.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

start_xvfb
dir="$work/empty"
mkdir "$dir"
start_game "$dir"

wait_for 60 test -d "$dir/data/worlds/test_world/chunks" || fail "the world directories were not made"
[ -d "$dir/data" ] && [ -d "$dir/data/worlds" ] || fail "data and data/worlds were not made"

black_below_overlay() {
    screenshot "$work/shot.png" 2>/dev/null &&
        [ "$(convert "$work/shot.png" -crop 1280x600+0+120 -format '%[fx:maxima]' info:)" = 0 ]
}
wait_for 120 black_below_overlay || fail "the window is not black below the overlay"

# --- A second game on the same world stops at once, and the first plays on ---
chunks="$dir/data/worlds/test_world/chunks"
touch "$chunks/.temporary/0_0.chunk.a1B2c3"
status=0
(cd "$dir" && exec timeout 120 env ASAN_OPTIONS=detect_leaks=0 "$game" >"$dir/second-out.txt" 2>"$dir/second-err.txt") \
    || status=$?
[ "$status" -eq 1 ] || fail "a second game on the world ended with status $status; stderr: $(cat "$dir/second-err.txt")"
# Its last line; the one before says that this directory has no atlas.
[ "$(tail -n 1 "$dir/second-err.txt")" = 'World data/worlds/test_world is in use by another game' ] \
    || fail "the second game did not say the world is in use: $(cat "$dir/second-err.txt")"
[ -e "$chunks/.temporary/0_0.chunk.a1B2c3" ] || fail "the second game removed a temporary of the first"
kill -0 "$game_pid" 2>/dev/null || fail "the first game ended"
xdotool windowfocus --sync "$window" 2>/dev/null || true
wait_for 120 black_below_overlay || fail "the first game's window is gone"

press Escape
expect_exit_zero "$dir"
echo "smoke: passed"
