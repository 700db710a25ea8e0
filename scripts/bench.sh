#!/usr/bin/env bash
# bench.sh: builds the release configuration and runs every benchmark: terrain, chunk files, frames
# through the scripted raylib, the world map, and the real game under Xvfb while walking (frame periods
# and the update time of each frame).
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
built frame_log || exit 1

source tests/e2e/lib.sh "$bench_dir/frame_log"
start_xvfb

# Runs the logging game in a fresh world with the given flags, walking right for ten seconds (across
# at least one chunk border), and summarises its frames.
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
    press d 10
    press Escape
    expect_exit_zero "$dir"
    awk -v name="$name" 'NR > 1 { n++; u += $1; d += $2; p += $3; if ($1 > mu) mu = $1; if ($2 > md) md = $2; if ($3 > mp) mp = $3; if ($3 > 25) slow++ }
         END { printf "%-28s %5d frames %6.1f fps | update mean %.3f ms, longest %.3f ms | draw mean %.3f ms, longest %.3f ms | longest frame %.2f ms, frames over 25 ms: %d\n",
                      name, n, 1000 * n / p, u / n, mu, d / n, md, mp, slow + 0 }' "$dir/frames.log"
}

echo "The real game under Xvfb (software OpenGL), walking:"
walk_and_log "paced at 60 fps"
walk_and_log "unpaced, drawing the view" --uncapped
walk_and_log "unpaced, drawing everything" --uncapped --unculled
exit "$missing"
