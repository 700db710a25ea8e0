#!/usr/bin/env bash
# bench.sh: builds the release configuration and runs every benchmark: terrain, chunk files, frames
# through the scripted raylib, the world map, the disk as a player feels it (frames while collecting
# trees, on this disk and a slow one; start-up against the world's size), and the real game under Xvfb
# while walking (frame periods, the update time of each frame, the chunk borders crossed).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j"$(nproc)" >/dev/null
bench_dir=build/release/bench  # in the release preset's binaryDir
missing=0

# Says so, and fails the run at its end, when a benchmark was not built.
built() {
    [ -x "$bench_dir/$1" ] && return 0
    echo "bench.sh: $1 was not built, so it does not run (Google Benchmark missing? scripts/setup.sh installs it)" >&2
    missing=1
    return 1
}

echo "cores: $(nproc)"
for bench in terrain_bench world_bench frame_bench map_bench; do
    if built "$bench"; then "$bench_dir/$bench"; fi
done
# The disk as a player feels it, on this machine's disk and on a slow one.
if built disk_frames; then
    "$bench_dir/disk_frames"
    echo "collect with every flush 50 ms late (slow_disk):"
    LD_PRELOAD="$(realpath build/release/tests/libslow_disk.so)" "$bench_dir/disk_frames" collect
fi
built frame_log || exit 1

source tests/e2e/lib.sh "$bench_dir/frame_log"
start_xvfb

# Holds the keys $2... together for $1 seconds.
hold_keys() {
    local seconds=$1 key
    shift
    for key in "$@"; do xdotool keydown "$key"; done
    sleep "$seconds"
    for key in "$@"; do xdotool keyup "$key"; done
}

# Runs the logging game in a fresh world with the given flags, walking up and left from the start for
# 36 seconds (open ground there, so the walk crosses chunk borders all the way), and summarises its
# frames and the borders the player crossed, counted from the chunk each frame ends in.
walk_and_log() {
    local name=$1; shift
    local dir="$work/$name"
    mkdir -p "$dir"
    cp -r assets "$dir/"
    game=$(realpath "$bench_dir/frame_log")
    (cd "$dir" && exec "$game" "$@" >"$dir/out.txt" 2>"$dir/err.txt") &
    game_pid=$!
    wait_for_window "$dir/err.txt"
    sleep 1
    hold_keys 36 w a
    press Escape
    expect_exit_zero "$dir"
    # The first step streams in the whole block; the crossings after it stream one row or column.
    awk -v name="$name" 'NR > 1 { n++; u += $1; d += $2; p += $3; if ($1 > mu) mu = $1; if ($2 > md) md = $2; if ($3 > mp) mp = $3; if ($3 > 25) slow++
                                  crossed = ($4 != cx) + ($5 != cy); borders += crossed
                                  if (crossed && stepped && $1 > mc) mc = $1; if (crossed) stepped = 1 }
         { cx = $4; cy = $5 }
         END { printf "%-28s %5d frames %6.1f fps, %d borders crossed | update mean %.3f ms, longest %.3f ms, longest at a crossing after the first step %.3f ms | draw mean %.3f ms, longest %.3f ms | longest frame %.2f ms, frames over 25 ms: %d\n",
                      name, n, 1000 * n / p, borders, u / n, mu, mc, d / n, md, mp, slow + 0 }' "$dir/frames.log"
}

echo "The real game under Xvfb (software OpenGL), walking:"
walk_and_log "paced at 60 fps"
walk_and_log "unpaced, drawing the view" --uncapped
walk_and_log "unpaced, drawing everything" --uncapped --unculled
# Standing still: the processor time of raylib's wait against the game's own sleep, and steady frames.
bash bench/stand_still.sh "$bench_dir/frame_log" 60
exit "$missing"
