#!/usr/bin/env bash
# endings.sh: a collected tree stays collected however the game ends right after printing its line:
# killed, hung up on, told to quit, or its display connection lost, on this disk and on one whose every
# flush takes 50 ms. The next start finds the tree gone.
# Usage: endings.sh GAME WRITE_CHUNK SLOW_DISK [RUNS]
set -euo pipefail
source "$(dirname "$0")/lib.sh"
write_chunk=$(realpath "$2")
slow_disk=$(realpath "$3")
runs=${4:-2}

start_xvfb

tile_type() { od -An -tu1 -j $((16 + 23 * (32 * $2 + $3) + 20)) -N 1 "$1" | tr -d ' '; }
game_gone() { ! kill -0 "$game_pid" 2>/dev/null; }

# Starts the game in $1 with its standard output read line by line: at the collected-tree line the
# game is ended at once, by $2 (a signal name, or "display" for a lost display connection).
start_game_ending_at_the_line() {
    local dir=$1 ending=$2 preload=$3
    mkfifo "$dir/out.fifo"
    (cd "$dir" && exec env ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0 LD_PRELOAD="$preload" \
        "$game" >"$dir/out.fifo" 2>"$dir/err.txt") &
    game_pid=$!
    local pid=$game_pid
    (
        while IFS= read -r line; do
            echo "$line" >>"$dir/out.txt"
            case "$line" in
                "Collected Tree"*)
                    if [ "$ending" = display ]; then
                        xdotool windowkill "$(xdotool search --pid "$pid" --name '^Tarnel game$' | head -n 1)"
                    else
                        kill -s "$ending" "$pid"
                    fi
                    ;;
            esac
        done <"$dir/out.fifo"
    ) &
    wait_for_window "$dir/err.txt"
}

for disk in healthy slow; do
    preload=""
    [ "$disk" = slow ] && preload=$slow_disk
    for ending in KILL HUP QUIT display; do
        for run in $(seq "$runs"); do
            what="$ending on a $disk disk, run $run"
            dir="$work/$disk-$ending-$run"
            mkdir -p "$dir/data/worlds/test_world/chunks"
            "$write_chunk" "$dir/data/worlds/test_world" 0 0
            "$write_chunk" "$dir/data/worlds/test_world" 0 -1 0 31
            tree_chunk="$dir/data/worlds/test_world/chunks/0_-1.chunk"
            start_game_ending_at_the_line "$dir" "$ending" "$preload"
            hold_until Up 240 game_gone || fail "$what: the game did not end"
            status=0
            wait "$game_pid" || status=$?
            game_pid=""
            grep -qx 'Collected Tree from Vec2i{x = 0, y = -1}' "$dir/out.txt" || fail "$what: no collected-tree line"
            case "$ending" in
                HUP | QUIT) [ "$status" -eq 0 ] || fail "$what: status $status; stderr: $(tail -n 5 "$dir/err.txt")" ;;
                # Ended as a clean close: the tree is in its file before the game is gone.
            esac
            if [ "$ending" = HUP ] || [ "$ending" = QUIT ]; then
                [ "$(tile_type "$tree_chunk" 0 31)" = 0 ] || fail "$what: the tree is in its file after a clean end"
            fi

            mv "$dir/out.txt" "$dir/first-out.txt"
            start_game "$dir"
            press Escape
            expect_exit_zero "$dir"
            [ "$(tile_type "$tree_chunk" 0 31)" = 0 ] || fail "$what: the collected tree came back"
        done
    done
done
echo "endings: passed ($runs runs of each ending on each disk)"
