#!/usr/bin/env bash
# window.sh: the real game's window on a 3840x2160 display, where it opens at twice the 1280x720
# size, showing the same view at twice the scale: its picture, sampled by 2, is that of the window
# resized to 1280x720, pixel for pixel outside the frame counter. F11 or Alt+Enter fills the display
# with it, and F11 gives the window back in its place, with no step lost on the way.
# Usage: window.sh GAME WRITE_CHUNK
set -euo pipefail
source "$(dirname "$0")/lib.sh"
write_chunk=$(realpath "$2")

start_xvfb 3840x2160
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

# Four times the pixels of an ordinary display: the window opens at twice the 1280x720 view, centred.
wait_for 120 shot_at "$work/large.png" 2560x1440 || fail "on a 3840x2160 display the window did not open at 2560x1440"
place() { xwininfo -id "$window" | sed -n 's/.*Absolute upper-left \([XY]\): *//p' | tr '\n' ' '; }
[ "$(place)" = "640 360 " ] || fail "the window opened at $(place), not in the display's middle"
# Two frames later, so that the picture is one of a settled world.
sleep 0.5
screenshot "$work/large.png"

xdotool windowsize "$window" 1280 720
wait_for 60 shot_at "$work/small.png" 1280x720 || fail "the window did not shrink to 1280x720"
sleep 0.5
screenshot "$work/small.png"
convert "$work/large.png" -sample 1280x720 "$work/sampled.png"
masked "$work/small.png" "$work/small-masked.png"
masked "$work/sampled.png" "$work/sampled-masked.png"
count=$(differing_pixels "$work/small-masked.png" "$work/sampled-masked.png")
if [ "$count" != 0 ]; then
    keep=${TARNEL_KEEP_PICTURES:-/tmp}
    cp "$work/small.png" "$keep/window-small.png"
    cp "$work/large.png" "$keep/window-large.png"
    fail "at 2560x1440 the picture sampled by 2 differs from the 1280x720 one in $count pixels (kept in $keep)"
fi
[ -n "${TARNEL_WINDOW_PICTURE:-}" ] && cp "$work/large.png" "$TARNEL_WINDOW_PICTURE"

# Fullscreen and back, by either key, and a step.
press F11
wait_for 60 shot_at "$work/full.png" 3840x2160 || fail "F11 did not fill the 3840x2160 display"
press F11
wait_for 60 shot_at "$work/back.png" 1280x720 || fail "F11 again did not give the 1280x720 window back"
press alt+Return
wait_for 60 shot_at "$work/full.png" 3840x2160 || fail "Alt+Enter did not fill the 3840x2160 display"
press F11
wait_for 60 shot_at "$work/windowed.png" 1280x720 || fail "F11 did not give the 1280x720 window back"
[ "$(place)" = "640 360 " ] || fail "the window went back to $(place), not to its place"
# The first step loads the block of chunks around the player's, and writes the ones made new.
hold_until d 60 test -e "$dir/data/worlds/test_world/chunks/-2_-2.chunk" ||
    fail "the player did not walk after the window changed size"
press Escape
expect_exit_zero "$dir"
echo "window: passed"
