#!/usr/bin/env bash
# web_bench.sh: the game in the browser against the desktop, side by side in one run: generate_chunk and
# the floor of its noise as WebAssembly under Node against the native build without the AVX2 batch (and
# with it); the page in headless chromium (load to first frame, frame rate, the frame procedure's time)
# against the desktop game under Xvfb standing as still; the size of what the page downloads.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
out=build/web-bench
mkdir -p "$out"

# generate_chunk four ways, with the flags of the release builds (CMake's Release: -O3 -DNDEBUG).
# The noise and the generator as the page builds them, with WebAssembly's vectors (CMakeLists.txt), and
# without them.
sources=(core/terrain.cpp bench/generate_time.cpp core/tiles.cpp core/text.cpp core/math.cpp)
flags=(-std=c++20 -O3 -DNDEBUG -ffp-contract=off -fno-fast-math -I. -I.deps/raylib-web/include)
g++ "${flags[@]}" "${sources[@]}" noise/noise.cpp -o "$out/generate_native"
g++ "${flags[@]}" -DNOISE_SCALAR_ONLY "${sources[@]}" noise/noise.cpp -o "$out/generate_scalar"
em++ "${flags[@]}" -msimd128 -c noise/noise.cpp -o "$out/noise_simd.o"
em++ "${flags[@]}" -msimd128 -c core/terrain.cpp -o "$out/terrain_simd.o"
em++ "${flags[@]}" "${sources[@]:1}" "$out/terrain_simd.o" "$out/noise_simd.o" -o "$out/generate_wasm.js"
em++ "${flags[@]}" -DNOISE_SCALAR_ONLY "${sources[@]}" noise/noise.cpp -o "$out/generate_wasm_scalar.js"

# Each turn: generate_chunk's time, the floor of its noise on the same chunks and their ratio, for each
# build. Many short turns rather than a few long ones, and the build without AVX2 and the page's taking
# turns to go first: each ratio compares two runs close in time on a machine whose load changes.
turns=15
rounds=7
us() { sed 's/generate_chunk: \([0-9.]*\).*/\1/'; }
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
scalar_all=()
wasm_all=()
ratios=()
echo "generate_chunk beside the floor of its noise, $turns turns of $rounds rounds each, one after the other:"
for turn in $(seq "$turns"); do
    if (( turn % 2 )); then
        scalar=$("$out/generate_scalar" "$rounds")
        wasm=$(node --no-experimental-fetch "$out/generate_wasm.js" "$rounds")
    else
        wasm=$(node --no-experimental-fetch "$out/generate_wasm.js" "$rounds")
        scalar=$("$out/generate_scalar" "$rounds")
    fi
    native=$("$out/generate_native" "$rounds")
    wasm_scalar=$(node --no-experimental-fetch "$out/generate_wasm_scalar.js" "$rounds" | us)
    scalar_all+=("$(echo "$scalar" | us)")
    wasm_all+=("$(echo "$wasm" | us)")
    ratios+=("$(awk -v a="${wasm_all[-1]}" -v b="${scalar_all[-1]}" 'BEGIN { printf "%.3f", a / b }')")
    echo "  native without AVX2: $scalar"
    echo "  native with AVX2:    $native"
    echo "  WebAssembly (Node):  $wasm"
    echo "  WebAssembly without its vectors $wasm_scalar us | WebAssembly / native without AVX2: ${ratios[-1]}"
done
echo "generate_chunk, medians of the $turns turns: native without AVX2 $(printf '%s\n' "${scalar_all[@]}" | median) us," \
     "WebAssembly $(printf '%s\n' "${wasm_all[@]}" | median) us; WebAssembly / native without AVX2" \
     "$(printf '%s\n' "${ratios[@]}" | median) (from $(printf '%s\n' "${ratios[@]}" | sort -g | head -n 1)" \
     "to $(printf '%s\n' "${ratios[@]}" | sort -g | tail -n 1))"

# The page, its border crossing beside the desktop's (frame_bench, built as bench.sh builds it).
bash scripts/build_page.sh "$root" "$root/build/wasm" "$root/build/web" >/dev/null
cmake --preset release >/dev/null
cmake --build --preset release -j"$(nproc)" --target frame_bench >/dev/null
echo "page files: $(cd build/web && for f in *; do printf '%s %s bytes, ' "$f" "$(stat -c %s "$f")"; done)" \
     "$(du -cb build/web/* | tail -n 1 | cut -f 1) bytes in all, $(cat build/web/* | gzip -9 | wc -c) gzipped"
server_log="$out/serve.txt"
/usr/bin/python3 web/serve.py build/web 0 >"$server_log" &
server_pid=$!
trap 'kill "$server_pid" 2>/dev/null || true' EXIT
until grep -q http "$server_log"; do sleep 0.1; done
node bench/page_bench.mjs "$(head -n 1 "$server_log")index.html" build/release/bench/frame_bench
kill "$server_pid"
wait "$server_pid" 2>/dev/null || true
trap - EXIT

# The desktop, standing still as the page did: the frame procedure (update, draw calls, present), unpaced.
cmake --preset release >/dev/null
cmake --build --preset release -j"$(nproc)" --target frame_log >/dev/null
source tests/e2e/lib.sh build/release/bench/frame_log
start_xvfb
dir="$work/still"
mkdir -p "$dir"
cp -r assets "$dir/"
for mode in paced unpaced; do
    rm -f "$dir/frames.log"
    args=()
    [ "$mode" = unpaced ] && args=(--uncapped)
    (cd "$dir" && exec "$game" "${args[@]}" >"$dir/out.txt" 2>"$dir/err.txt") &
    game_pid=$!
    wait_for_window "$dir/err.txt"
    sleep 11
    press Escape
    expect_exit_zero "$dir"
    # The last ten seconds' frames: update and draw (with the present; paced, draw includes the wait).
    awk -v mode="$mode" '{ u[NR] = $1; d[NR] = $2; p[NR] = $3 }
         END { for (i = 1; i <= NR; i++) if (t + p[NR - i + 1] <= 10000) { t += p[NR - i + 1]; n++; su += u[NR - i + 1]; sd += d[NR - i + 1] } else break
               printf "desktop, %s: %.1f frames a second; update %.3f ms + draw %.3f ms = %.3f ms a frame on average over %d frames\n",
                      mode, 1000 * n / t, su / n, sd / n, (su + sd) / n, n }' "$dir/frames.log"
done
