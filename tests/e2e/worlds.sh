#!/usr/bin/env bash
# worlds.sh: the real game plays a named world with a seed of its own beside test_world, lists both,
# refuses to reseed one, and the real map draws the named world with the seed its world file records.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
map=$(realpath "$2")
reference_chunks=$(realpath "$3")

start_xvfb
dir="$work/fresh"
mkdir "$dir"
start_game "$dir" --world w --seed -42
wait_for 60 test -s "$dir/data/worlds/w/chunks/0_0.chunk" || fail "world w was not made"
press Escape
expect_exit_zero "$dir"
grep -qx 'New world w with the seed -42' "$dir/out.txt" || fail "the new world's seed was not said: $(grep -v '^INFO' "$dir/out.txt")"
compared=$("$reference_chunks" "$dir/data/worlds/w" -42) || fail "w's chunk files are not those of seed -42"
[ "$compared" -ge 1 ] || fail "only $compared chunk files of w were compared"

start_game "$dir"
wait_for 60 test -s "$dir/data/worlds/test_world/chunks/0_0.chunk" || fail "test_world was not made beside w"
press Escape
expect_exit_zero "$dir"
"$reference_chunks" "$dir/data/worlds/test_world" 10172020 >/dev/null || fail "test_world's chunks are not of its seed"

listed=$(cd "$dir" && ASAN_OPTIONS=detect_leaks=0 "$game" --worlds)
echo "$listed" | grep -Eq '^test_world  seed 10172020  [0-9]+ chunks?, ' && echo "$listed" | grep -Eq '^w  seed -42  [0-9]+ chunks?, ' ||
    fail "--worlds does not list both worlds: $listed"

status=0
(cd "$dir" && ASAN_OPTIONS=detect_leaks=0 "$game" --world w --seed 1 >"$dir/again.out" 2>"$dir/again.err") || status=$?
[ "$status" -eq 1 ] && [ "$(tail -n 1 "$dir/again.err")" = \
    'World w has the seed -42, not 1: a world keeps its seed; give another --world for a new one' ] ||
    fail "a reseed was not refused (status $status): $(cat "$dir/again.err")"

# The map of w from its world file alone, against one of a copy without it, drawn with --seed -42.
(cd "$dir" && ASAN_OPTIONS=detect_leaks=0 "$map" --world data/worlds/w -o w.png 2>"$dir/map.err") ||
    fail "tarnel-map --world data/worlds/w failed: $(cat "$dir/map.err")"
cp -r "$dir/data/worlds/w" "$dir/bare"
rm "$dir/bare/world.txt"
(cd "$dir" && ASAN_OPTIONS=detect_leaks=0 "$map" --world bare --seed -42 --from -3,-3 --to 3,3 -o bare.png 2>/dev/null &&
    ASAN_OPTIONS=detect_leaks=0 "$map" --world data/worlds/w --from -3,-3 --to 3,3 -o w-wide.png 2>/dev/null) ||
    fail "the maps to compare were not drawn"
cmp -s "$dir/bare.png" "$dir/w-wide.png" || fail "the map of w was not drawn with the seed of its world file"
echo "worlds: passed"
