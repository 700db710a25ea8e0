#!/usr/bin/env bash
# gamepad.sh: the real game played with a gamepad alone, SDL's virtual joystick (virtual_pad.c)
# plugged in while it runs: the D-pad walks down from the start and a push of the right stick collects
# the tree at (0, 8); pulled out and plugged in again, the pad walks on and collects the tree at (0, 11).
# Each plugging in and pulling out is a line naming the pad, and a joystick without a layout one line;
# a pad held while the window is in the background walks nowhere.
# Usage: gamepad.sh GAME VIRTUAL_PAD_MODULE
set -euo pipefail
source "$(dirname "$0")/lib.sh"
virtual_pad=$(realpath "$2")

start_xvfb
dir="$work/pad"
mkdir -p "$dir"
pad="$work/pad-commands"
: >"$pad"
(cd "$dir" && exec env ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0 LD_PRELOAD="$virtual_pad" \
    TARNEL_VIRTUAL_PAD="$pad" TARNEL_VIRTUAL_PAD_FRAMES="$work/frames" "$game" >"$dir/out.txt" 2>"$dir/err.txt") &
game_pid=$!
wait_for_window "$dir/err.txt"

collected() { grep -qx "Collected Tree from Vec2i{x = 0, y = $1}" "$dir/out.txt"; }

# Pushes the right stick down and lets it go, once, slowly enough for a frame on a busy machine to see
# each; a push in a frame of the step cooldown is lost, as an arrow key's is, so it is pushed again.
push_down_until_collected() {
    local y=$1
    local deadline=$((SECONDS + 120))
    until collected "$y"; do
        [ "$SECONDS" -lt "$deadline" ] || fail "no tree collected at (0, $y); stdout: $(cat "$dir/out.txt"); stderr: $(tail -n 5 "$dir/err.txt")"
        echo "axis righty 32767" >>"$pad"
        sleep 0.2
        echo "axis righty 0" >>"$pad"
        sleep 0.2
    done
}

# A joystick SDL has no layout for is said to be unused, once.
echo plug-joystick >>"$pad"
unmapped='Joystick Tarnel test stick has no gamepad layout known to SDL: it is not used'
wait_for 60 grep -qx "$unmapped" "$dir/out.txt" || fail "no line for the joystick without a layout: $(cat "$dir/out.txt")"

# The D-pad held down as the window goes to the background: the walk stops there, for as many frames
# as four steps take, and goes on once the window is in front again. The first step writes the chunks
# made around the start; the tree at (0, 8) is seven steps away.
frames() { cat "$work/frames" 2>/dev/null || echo 0; }
frames_past() { [ "$(frames)" -ge "$1" ]; }
masked() { convert "$1" -fill black -draw 'rectangle 0,0,119,24' "$2"; }
echo plug >>"$pad"
wait_for 60 grep -qx 'Gamepad connected: .*' "$dir/out.txt" || fail "no line for the pad plugged in: $(cat "$dir/out.txt")"
echo "button dpdown 1" >>"$pad"
wait_for 60 test -e "$dir/data/worlds/test_world/chunks/-2_-2.chunk" || fail "the D-pad does not walk"
xdotool windowfocus --sync "$(xwininfo -root | awk '/Window id/ { print $4 }')"
wait_for 120 frames_past $(($(frames) + 2)) || fail "the game drew no frames in the background"
screenshot "$work/away.png"
wait_for 120 frames_past $(($(frames) + 48)) || fail "the game drew no frames in the background"
screenshot "$work/still-away.png"
masked "$work/away.png" "$work/away-masked.png"
masked "$work/still-away.png" "$work/still-away-masked.png"
moved=$(compare -metric AE "$work/away-masked.png" "$work/still-away-masked.png" null: 2>&1 || true)
[ "$moved" = 0 ] || fail "the held D-pad walked on with the window in the background ($moved pixels changed)"
xdotool windowfocus --sync "$window"

# The tree at (0, 8) stops the walk at (0, 7), where the push collects it.
push_down_until_collected 8
echo "button dpdown 0" >>"$pad"

# Pulled out with the D-pad held: the game lets the pad go and plays on without it.
echo "button dpdown 1" >>"$pad"
echo unplug >>"$pad"
wait_for 60 grep -qx 'Gamepad disconnected: .*' "$dir/out.txt" || fail "no line for the pad pulled out: $(cat "$dir/out.txt")"
kill -0 "$game_pid" 2>/dev/null || fail "the game ended when the pad was pulled out; stderr: $(tail -n 5 "$dir/err.txt")"

# Plugged in again: it walks down to the tree at (0, 11) and collects it.
echo plug >>"$pad"
echo "button dpdown 1" >>"$pad"
push_down_until_collected 11
echo "button dpdown 0" >>"$pad"
[ "$(grep -c Collected "$dir/out.txt")" -eq 2 ] || fail "other trees collected: $(cat "$dir/out.txt")"
[ "$(grep -c 'Gamepad connected' "$dir/out.txt")" -eq 2 ] || fail "not one line per plugging in: $(cat "$dir/out.txt")"
[ "$(grep -cx "$unmapped" "$dir/out.txt")" -eq 1 ] || fail "the joystick was not told of once: $(cat "$dir/out.txt")"

press Escape
expect_exit_zero "$dir"
! grep -q virtual_pad "$dir/err.txt" || fail "the virtual pad failed: $(grep virtual_pad "$dir/err.txt")"
echo "gamepad: passed"
