#!/usr/bin/env bash
# play.sh: the real game as a player sees it. With an atlas of white cells a drawn colour equals its
# tint, so the screenshot can be checked against the chunk files the game wrote.
# Usage: play.sh GAME WRITE_CHUNK
set -euo pipefail
source "$(dirname "$0")/lib.sh"
write_chunk=$(realpath "$2")

start_xvfb

# Prints the tint of local tile (x, y) of a chunk file as "r,g,b", or 0,0,0 for a NOTHING tile.
tile_colour() {
    local file=$1 x=$2 y=$3
    local offset=$((16 + 23 * (32 * x + y)))
    local bytes
    bytes=$(od -An -tu1 -j $((offset + 16)) -N 5 "$file" | tr -s ' ')
    set -- $bytes
    if [ "$5" -eq 0 ]; then echo "0,0,0"; else echo "$1,$2,$3"; fi
}

# Screen pixel of the centre of world tile (tx, ty), with the player's tile (0, 0) at the centre.
centre_x() { echo $((640 + 64 * $1)); }
centre_y() { echo $((360 + 64 * $1)); }

new_world() {
    local dir=$1
    mkdir -p "$dir/assets" "$dir/data/worlds/test_world/chunks"
    convert -size 416x48 xc:white "$dir/assets/tiles.png"
}

expect_pixel() {
    local shot=$1 x=$2 y=$3 want=$4 what=$5
    local got
    got=$(pixel "$shot" "$x" "$y")
    [ "$got" = "$want" ] || fail "$what: pixel ($x, $y) is $got, expected $want"
}

player_in_centre() { screenshot "$1" 2>/dev/null && [ "$(pixel "$1" 640 360)" = 30,100,120 ]; }

# Waits until the window shows the player's tint in its centre, and keeps that screenshot.
first_picture() {
    wait_for 120 player_in_centre "$1" || fail "the player's tint never showed at the window centre"
}

column_3_streamed() {
    local y
    for y in -2 -1 0 1 2; do [ -f "$chunks/3_$y.chunk" ] || return 1; done
}

# --- The first frame: the player in the centre, the tiles of its chunk around it ---
dir="$work/first"
new_world "$dir"
start_game "$dir"
chunk="$dir/data/worlds/test_world/chunks/0_0.chunk"
wait_for 60 test -s "$chunk" || fail "chunk 0_0 was not written"
first_picture "$work/first.png"
for tile in "1 0" "2 0" "0 1" "1 1" "3 2" "5 4"; do
    set -- $tile
    expect_pixel "$work/first.png" "$(centre_x "$1")" "$(centre_y "$2")" "$(tile_colour "$chunk" "$1" "$2")" \
        "tile ($1, $2)"
done
# Chunk (-1, 0) is not touched before the first step, so nothing is drawn left of the origin.
expect_pixel "$work/first.png" "$(centre_x -1)" "$(centre_y 0)" "0,0,0" "tile (-1, 0), not yet loaded"
press Escape
expect_exit_zero "$dir"

# --- Walking right across a chunk border streams in the new block ---
dir="$work/walk"
new_world "$dir"
chunks="$dir/data/worlds/test_world/chunks"
"$write_chunk" "$dir/data/worlds/test_world" 0 0
"$write_chunk" "$dir/data/worlds/test_world" 1 0
start_game "$dir"
wait_for 60 test -s "$chunks/0_0.chunk" || fail "chunk 0_0 was not written"
hold_until d 240 column_3_streamed || fail "holding D did not stream in the chunks of column 3"
for y in -2 -1 0 1 2; do
    size=$(stat -c %s "$chunks/3_$y.chunk")
    [ "$size" -eq 23572 ] || fail "3_$y.chunk has $size bytes"
done
press Escape
expect_exit_zero "$dir"
leftovers=$(find "$chunks" -mindepth 1 ! -name '*.chunk' ! -path "$chunks/.temporary")
[ -z "$leftovers" ] || fail "temporary files were left in $chunks: $leftovers"

# --- A tree beside the player is collected, and stays collected after a restart ---
# Its chunk is not drawn before the first step, so the chunk file tells whether the tree is there.
tile_type() { od -An -tu1 -j $((16 + 23 * (32 * $2 + $3) + 20)) -N 1 "$1" | tr -d ' '; }

dir="$work/tree"
new_world "$dir"
"$write_chunk" "$dir/data/worlds/test_world" 0 0
"$write_chunk" "$dir/data/worlds/test_world" 0 -1 0 31
tree_chunk="$dir/data/worlds/test_world/chunks/0_-1.chunk"
[ "$(tile_type "$tree_chunk" 0 31)" = 1 ] || fail "the prepared tree is not SOLID"
start_game "$dir"
first_picture "$work/tree.png"
hold_until Up 60 grep -qx 'Collected Tree from Vec2i{x = 0, y = -1}' "$dir/out.txt" \
    || fail "no collected-tree line; stdout: $(cat "$dir/out.txt")"
# Saved by the chunk writer, a moment after the line.
tree_gone() { [ "$(tile_type "$tree_chunk" 0 31)" = 0 ]; }
wait_for 60 tree_gone || fail "the collected tree is still in its chunk file"
press Escape
expect_exit_zero "$dir"

start_game "$dir"
first_picture "$work/tree-again.png"
press Up
press Escape
expect_exit_zero "$dir"
! grep -q 'Collected' "$dir/out.txt" || fail "the tree came back after a restart: $(cat "$dir/out.txt")"
[ "$(tile_type "$tree_chunk" 0 31)" = 0 ] || fail "the tree is back in its chunk file"
echo "play: passed"
