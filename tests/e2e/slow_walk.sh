#!/usr/bin/env bash
# slow_walk.sh: on a disk where every open and rename of a chunk file and every flush takes 40 ms, a
# walk three chunks into new land and back never has the game's own thread (the one that draws the
# frames) open, rename or flush a chunk file: saves and reads ahead go to the store's threads. The
# preload logs each such call with the thread that made it; the first thread's id is the process id.
# Usage: slow_walk.sh GAME WRITE_CHUNK SLOW_DISK
set -euo pipefail
source "$(dirname "$0")/lib.sh"
write_chunk=$(realpath "$2")
slow_disk=$(realpath "$3")

start_xvfb

dir="$work/walk"
world="$dir/data/worlds/test_world"
mkdir -p "$world/chunks"
# A road of grass along the chunks' first row, so that nothing stops the walk; the rows beside it are
# land nobody has seen.
for x in $(seq -3 6); do "$write_chunk" "$world" "$x" 0; done
log="$dir/disk.log"
(cd "$dir" && exec env ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0 LD_PRELOAD="$slow_disk" TARNEL_CHUNK_CALL_DELAY_MS=40 \
    TARNEL_FLUSH_DELAY_MS=40 TARNEL_DISK_LOG="$log" "$game" >"$dir/out.txt" 2>"$dir/err.txt") &
game_pid=$!
wait_for_window "$dir/err.txt"
# The first step loads the block around the start, before any step could read it ahead.
hold_until d 120 grep -q "chunks/2_2.chunk" "$log" || fail "the first block was not saved: $(tail -n 3 "$dir/err.txt")"
sleep 1
: >"$log"

# Out until the chunks beside the player's third chunk are saved, then back until the chunks two behind
# the start, dropped on the way out, are read in again.
hold_until d 300 grep -q "chunks/5_1.chunk" "$log" || fail "the walk out did not reach new land: $(tail -n 3 "$dir/err.txt")"
# On into the chunk, as a player walks on rather than turning at its border: the turn-back's reads
# are then ahead of the steps.
press d 3
out=$(wc -l <"$log")
read_back() { tail -n "+$((out + 1))" "$log" | grep -q "openat chunks/-2_1.chunk"; }
hold_until a 300 read_back || fail "the walk back did not reach the saved land"
sleep 1
cp "$log" "$dir/frames.log"
pid=$game_pid
press Escape
wait "$game_pid" || fail "the game failed: $(tail -n 5 "$dir/err.txt")"
game_pid=""

calls=$(wc -l <"$dir/frames.log")
[ "$calls" -ge 40 ] || fail "too few chunk file calls to tell anything: $calls"
on_frames=$(awk -v pid="$pid" '$1 == pid' "$dir/frames.log")
[ -z "$on_frames" ] || fail "the frames' thread made $(echo "$on_frames" | wc -l) of $calls chunk file calls: $(echo "$on_frames" | head -n 20)"
echo "slow walk: passed ($calls chunk file calls and flushes, none on the frames' thread)"
