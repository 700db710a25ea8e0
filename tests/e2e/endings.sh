#!/usr/bin/env bash
# endings.sh: a collected tree stays collected however the game ends right after printing its line:
# killed, hung up on, told to quit, or its display connection lost, on this disk and on one whose every
# flush takes 50 ms. The next start finds the tree gone. Then the journal at its edges, killed at the
# line of the last tree: a disk full for one tree's save and freed for the next, a folder where the
# journal belongs, the journal removed while the game runs; the next start finds every tree gone.
# First, a start with no display and one refused its world leave the disk as they found it.
# Usage: endings.sh GAME WRITE_CHUNK SLOW_DISK [RUNS [journal]]   (journal: only the journal's edges)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
write_chunk=$(realpath "$2")
slow_disk=$(realpath "$3")
runs=${4:-2}
only=${5:-}

start_xvfb

tile_type() { od -An -tu1 -j $((16 + 23 * (32 * $2 + $3) + 20)) -N 1 "$1" | tr -d ' '; }
game_gone() { ! kill -0 "$game_pid" 2>/dev/null; }

# Starts the game in $1 with its standard output read line by line: at the collected-tree line (the
# $4th, 1 unless given) the game is ended at once, by $2 (a signal name, or "display" for a lost
# display connection). A file-size limit stands in for a full disk, so its signal is ignored, as
# whoever starts a game may have it.
start_game_ending_at_the_line() {
    local dir=$1 ending=$2 preload=$3 nth=${4:-1}
    mkfifo "$dir/out.fifo"
    (cd "$dir" && trap '' XFSZ && exec env ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0 \
        LD_PRELOAD="$preload" "$game" >"$dir/out.fifo" 2>"$dir/err.txt") &
    game_pid=$!
    local pid=$game_pid
    (
        local seen=0
        while IFS= read -r line; do
            echo "$line" >>"$dir/out.txt"
            case "$line" in
                "Collected Tree"*)
                    seen=$((seen + 1))
                    [ "$seen" -eq "$nth" ] || continue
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

# A start with no display, and one refused its world because another holds it, make nothing: no
# folder, no file, no line of the game's but the one on standard error saying why.
if [ "$only" != journal ]; then
    listing() { (cd "$1" && find . | sort | tr '\n' ' '); }
    dir="$work/unseen"
    mkdir -p "$dir"
    status=0
    (cd "$dir" && exec env -u DISPLAY -u WAYLAND_DISPLAY ASAN_OPTIONS=detect_leaks=0 "$game" \
        >"$work/unseen-out.txt" 2>"$work/unseen-err.txt") || status=$?
    [ "$status" -ne 0 ] || fail "a start with no display played"
    grep -q "^Cannot show the game's window" "$work/unseen-err.txt" || fail "no display: $(cat "$work/unseen-err.txt")"
    [ "$(listing "$dir")" = ". " ] || fail "a start with no display left $(listing "$dir")"
    # raylib's own log goes to standard output; none of the game's lines may.
    ! grep -v '^INFO: ' "$work/unseen-out.txt" || fail "a start with no display said the lines above"

    dir="$work/refused"
    mkdir -p "$dir/data/worlds/test_world"
    before=$(listing "$dir")
    # Held as a game holds it: a lock on the world's folder.
    exec 9<"$dir/data/worlds/test_world"
    flock -n 9 || fail "cannot lock the world for the refused start"
    status=0
    (cd "$dir" && exec env ASAN_OPTIONS=detect_leaks=0 "$game" >"$work/refused-out.txt" 2>"$work/refused-err.txt" 9<&-) ||
        status=$?
    exec 9<&-
    [ "$status" -ne 0 ] || fail "a start on a world in use played"
    grep -qx "World data/worlds/test_world is in use by another game" "$work/refused-err.txt" ||
        fail "refused: $(cat "$work/refused-err.txt")"
    [ "$(listing "$dir")" = "$before" ] || fail "a refused start left $(listing "$dir"), found $before"
    [ ! -s "$work/refused-out.txt" ] || fail "a refused start said: $(cat "$work/refused-out.txt")"
fi

disks="healthy slow"
[ "$only" = journal ] && disks=""
for disk in $disks; do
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
collected_at_least() { [ "$(grep -c '^Collected Tree' "$1/out.txt" 2>/dev/null || true)" -ge "$2" ]; }
said() { grep -q "$2" "$1/err.txt"; }

# The journal's edges, each on the slow disk, where no save lands before the kill and only the
# journal can bring the trees back.
for case in full-disk journal-folder journal-removed; do
    for run in $(seq "$runs"); do
        what="$case, run $run"
        dir="$work/$case-$run"
        world="$dir/data/worlds/test_world"
        mkdir -p "$world/chunks"
        "$write_chunk" "$world" 0 0
        "$write_chunk" "$world" 0 -1 0 31
        "$write_chunk" "$world" -1 0 31 0
        trees=1
        [ "$case" = full-disk ] && trees=2
        [ "$case" = journal-folder ] && mkdir -p "$world/journal/inside"
        start_game_ending_at_the_line "$dir" KILL "$slow_disk" "$trees"
        case "$case" in
            full-disk)
                # Room for a third of the tree's journal record, then for everything again: no line
                # claims the tree while it cannot be kept, and it is kept and said once it can, with
                # no step to try it again.
                prlimit --pid "$game_pid" --fsize=8192:unlimited
                hold_until Up 240 said "$dir" "Cannot save chunk files" || fail "$what: the full disk went unsaid"
                ! collected_at_least "$dir" 1 || fail "$what: a line claimed a tree the disk could not keep"
                prlimit --pid "$game_pid" --fsize=unlimited:unlimited
                wait_for 60 collected_at_least "$dir" 1 || fail "$what: the tree went unsaid once the disk had room"
                hold_until Left 240 game_gone || fail "$what: the game did not end"
                ;;
            journal-removed)
                # The window opens before the journal does.
                wait_for 60 test -f "$world/journal" || fail "$what: no journal"
                rm "$world/journal"
                hold_until Up 240 game_gone || fail "$what: the game did not end"
                said "$dir" "journal .* was removed while the game ran" || fail "$what: the removed journal went unsaid"
                ;;
            journal-folder)
                hold_until Up 240 game_gone || fail "$what: the game did not end"
                said "$dir" "journal .* is not a plain file: moved to" || fail "$what: the folder went unsaid"
                ;;
        esac
        wait "$game_pid" || true
        game_pid=""
        mv "$dir/out.txt" "$dir/first-out.txt"
        start_game "$dir"
        press Escape
        expect_exit_zero "$dir"
        [ "$(tile_type "$world/chunks/0_-1.chunk" 0 31)" = 0 ] || fail "$what: the first tree came back"
        if [ "$case" = full-disk ]; then
            [ "$(tile_type "$world/chunks/-1_0.chunk" 31 0)" = 0 ] || fail "$what: the second tree came back"
        fi
    done
done
echo "endings: passed ($runs runs of each ending on each disk, and of each edge of the journal)"
