#!/usr/bin/env bash
# smoke.sh: the real game starts in an empty directory, makes its data directories, opens its
# window, draws nothing but black outside the status overlay (there is no atlas here), and ends
# with status 0 on Escape.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

start_xvfb
dir="$work/empty"
mkdir "$dir"
start_game "$dir"

wait_for 30 test -d "$dir/data/worlds/test_world/chunks" || fail "the world directories were not made"
[ -d "$dir/data" ] && [ -d "$dir/data/worlds" ] || fail "data and data/worlds were not made"

black_below_overlay() {
    screenshot "$work/shot.png" 2>/dev/null &&
        [ "$(convert "$work/shot.png" -crop 1280x600+0+120 -format '%[fx:maxima]' info:)" = 0 ]
}
wait_for 30 black_below_overlay || fail "the window is not black below the overlay"

press Escape
expect_exit_zero "$dir"
echo "smoke: passed"
