#!/usr/bin/env bash
# bench.sh: builds the release configuration and runs every benchmark: terrain, chunk files, frames
# through the scripted raylib, and the real game under Xvfb while walking (frame periods and the
# update time of each frame).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j"$(nproc)" >/dev/null
echo "cores: $(nproc)"
for bench in terrain_bench world_bench frame_bench; do
    [ -x "build/release/bench/$bench" ] && "build/release/bench/$bench"
done

source tests/e2e/lib.sh "$root/build/release/bench/frame_log"
start_xvfb
dir="$work/world"
mkdir -p "$dir"
cp -r assets "$dir/"
start_game "$dir"
sleep 1
# Walks right for ten seconds, across at least one chunk border.
press d 10
press Escape
expect_exit_zero "$dir"
awk 'NR > 1 { n++; u += $1; p += $2; if ($1 > mu) mu = $1; if ($2 > mp) mp = $2; if ($2 > 25) slow++ }
     END { printf "real game under Xvfb, walking: %d frames, %.1f fps, update mean %.3f ms, longest update %.3f ms, longest frame %.2f ms, frames over 25 ms: %d\n",
                  n, 1000 * n / p, u / n, mu, mp, slow + 0 }' "$dir/frames.log"
