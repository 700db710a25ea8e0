#!/usr/bin/env bash
# window.sh: the real game's window resized and made fullscreen on a 2560x1440 screen. At twice the
# 1280x720 size it shows the same view at twice the scale: its picture, sampled by 2, is the 1280x720
# one pixel for pixel outside the frame counter; F11 or Alt+Enter fills the screen with it, and F11
# gives the window back in its place, with no step lost on the way.
# Usage: window.sh GAME WRITE_CHUNK
set -euo pipefail
source "$(dirname "$0")/lib.sh"
write_chunk=$(realpath "$2")

start_xvfb 2560x1440
dir="$work/window"
mkdir -p "$dir/data/worlds/test_world/chunks"
cp -r "$(dirname "$0")/../../assets" "$dir/assets"
# Plain grass around the start, a tree north of it: a picture with edges in it, the same every run.
"$write_chunk" "$dir/data/worlds/test_world" 0 0
"$write_chunk" "$dir/data/worlds/test_world" 0 -1 0 31
start_game "$dir"

size_of() { identify -format '%wx%h' "$1"; }
# The frame counter's corner at scale 1, blacked out: the counter differs from frame to frame.
masked() { convert "$1" -fill black -draw 'rectangle 0,0,119,24' "$2"; }
differing_pixels() { compare -metric AE "$1" "$2" null: 2>&1 || true; }

# Waits until a screenshot of the window has this size and shows the player's tile at its centre.
shot_at() {
    local shot=$1 size=$2
    screenshot "$shot" 2>/dev/null && [ "$(size_of "$shot")" = "$size" ] || return 1
    local w=${size%x*} h=${size#*x}
    # The player's tile holds the centre, whatever its atlas colour: it differs from the grass beside it.
    [ "$(pixel "$shot" $((w / 2)) $((h / 2)))" != "$(pixel "$shot" $((w / 2 + w / 20)) $((h / 2)))" ]
}

wait_for 120 shot_at "$work/small.png" 1280x720 || fail "no 1280x720 picture with the player in it"
masked "$work/small.png" "$work/small-masked.png"

# At the screen's corner, so that all of it is on the screen.
xdotool windowmove "$window" 0 0
xdotool windowsize "$window" 2560 1440
wait_for 60 shot_at "$work/large.png" 2560x1440 || fail "the window did not grow to 2560x1440"
# Two frames later, so that the picture is one drawn at the new size.
sleep 0.5
screenshot "$work/large.png"
convert "$work/large.png" -sample 1280x720 "$work/sampled.png"
masked "$work/sampled.png" "$work/sampled-masked.png"
count=$(differing_pixels "$work/small-masked.png" "$work/sampled-masked.png")
if [ "$count" != 0 ]; then
    keep=${TARNEL_KEEP_PICTURES:-/tmp}
    cp "$work/small.png" "$keep/window-small.png"
    cp "$work/large.png" "$keep/window-large.png"
    fail "at 2560x1440 the picture sampled by 2 differs from the 1280x720 one in $count pixels (kept in $keep)"
fi
[ -n "${TARNEL_WINDOW_PICTURE:-}" ] && cp "$work/large.png" "$TARNEL_WINDOW_PICTURE"

# Back to 1280x720, to fullscreen and back, and a step.
xdotool windowsize "$window" 1280 720
xdotool windowmove "$window" 640 360
wait_for 60 shot_at "$work/back.png" 1280x720 || fail "the window did not shrink back to 1280x720"
press F11
wait_for 60 shot_at "$work/full.png" 2560x1440 || fail "F11 did not fill the 2560x1440 screen"
press F11
wait_for 60 shot_at "$work/back.png" 1280x720 || fail "F11 again did not give the 1280x720 window back"
press alt+Return
wait_for 60 shot_at "$work/full.png" 2560x1440 || fail "Alt+Enter did not fill the 2560x1440 screen"
press F11
wait_for 60 shot_at "$work/windowed.png" 1280x720 || fail "F11 did not give the 1280x720 window back"
[ "$(xwininfo -id "$window" | sed -n 's/.*Absolute upper-left X: *//p')" = 640 ] || fail "the window did not go back to its place"
# The first step loads the block of chunks around the player's, and writes the ones made new.
hold_until d 60 test -e "$dir/data/worlds/test_world/chunks/-2_-2.chunk" ||
    fail "the player did not walk after the window changed size"
press Escape
expect_exit_zero "$dir"
echo "window: passed"
