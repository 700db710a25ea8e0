#!/usr/bin/env bash
# map_frame.sh: tarnel-map at scale 16 (the game's zoom 1), each pixel repeated four times across and
# down, equals the game's own frame at zoom 4 over the same tiles, outside the overlay and the
# player. Chunk (0, 0) holds every tile of the catalogue beside every other; before its first step
# the game draws that chunk alone, so the rest of the frame is black.
# Usage: map_frame.sh GAME TARNEL_MAP CATALOGUE_CHUNK ATLAS
set -euo pipefail
source "$(dirname "$0")/lib.sh"
map=$(realpath "$2")
catalogue_chunk=$(realpath "$3")
atlas=$(realpath "$4")

# Where world pixel 0 of chunk (0, 0) lands: the camera puts world pixel (8, 8), the player's tile
# centre, at the window's centre (640, 360), four screen pixels to a world pixel.
chunk_left=608
chunk_top=328
visible_w=$(((1280 - chunk_left) / 4))
visible_h=$(((720 - chunk_top) / 4))
# The overlay's corner and the player's tile, left out of the comparison.
overlay="rectangle 0,0 719,79"
player="rectangle 0,0 63,63"

start_xvfb
dir="$work/game"
world="$dir/data/worlds/test_world"
mkdir -p "$dir/assets" "$world/chunks"
cp "$atlas" "$dir/assets/tiles.png"
"$catalogue_chunk" "$world" || fail "catalogue_chunk could not write chunk (0, 0)"
start_game "$dir"

chunk_drawn() {
    screenshot "$work/shot.png" 2>/dev/null &&
        [ "$(convert "$work/shot.png" -crop "64x64+$((chunk_left + 64))+$chunk_top" -format '%[fx:maxima]' info:)" != 0 ]
}
wait_for 120 chunk_drawn || fail "the game never drew chunk (0, 0)"
press Escape
expect_exit_zero "$dir"

status=0
env ASAN_OPTIONS=detect_leaks=0 "$map" --world "$world" --from 0,0 --to 0,0 --scale 16 --atlas "$atlas" \
    -o "$work/map.png" >"$work/map.out" 2>"$work/map.err" || status=$?
[ "$status" -eq 0 ] || fail "tarnel-map ended with status $status: $(cat "$work/map.err")"

# The chunk as the game shows it, and the map's same world pixels enlarged by repetition.
convert "$work/shot.png" -crop "$((visible_w * 4))x$((visible_h * 4))+$chunk_left+$chunk_top" +repage \
    -fill black -draw "$player" "$work/game_chunk.png"
convert "$work/map.png" -crop "${visible_w}x${visible_h}+0+0" +repage -sample 400% \
    -fill black -draw "$player" "$work/map_chunk.png"
differ=$(compare -metric AE "$work/game_chunk.png" "$work/map_chunk.png" "$work/difference.png" 2>&1 || true)
# TARNEL_E2E_KEEP=DIR keeps the pictures of a failure there, to be looked at.
keep_and_fail() {
    [ -n "${TARNEL_E2E_KEEP:-}" ] && cp "$work"/*.png "$TARNEL_E2E_KEEP"/
    fail "$@"
}
[ "$differ" = 0 ] || keep_and_fail "the map differs from the game's frame in $differ pixels of chunk (0, 0)"

# Everything else is black: the game drew no other chunk, and nothing spilled over the chunk's edge.
rest=$(convert "$work/shot.png" -fill black -draw "$overlay" \
    -draw "rectangle $chunk_left,$chunk_top 1279,719" -format '%[fx:maxima]' info:)
[ "$rest" = 0 ] || keep_and_fail "the frame is not black outside chunk (0, 0) and the overlay"
echo "map_frame: passed"
