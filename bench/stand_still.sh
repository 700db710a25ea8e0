#!/usr/bin/env bash
# stand_still.sh: the real game under Xvfb standing still, paced by raylib's wait and by the game's own
# sleep in turns: processor time per second of play (every thread: the game's, the GL driver's) and the
# frames' periods. Run by scripts/bench.sh after its release build.
# Usage: bench/stand_still.sh FRAME_LOG [SECONDS [ROUNDS]]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
frame_log=$(realpath "$1")
seconds=${2:-60}
rounds=${3:-1}
cd "$root"
source tests/e2e/lib.sh "$frame_log"
start_xvfb

# Plays $seconds standing still in a fresh world, then prints one line: processor seconds per second,
# frames per second, the longest period and the frames over 17.5 ms.
stand() {
    local name=$1; shift
    local dir="$work/$name-$round"
    mkdir -p "$dir"
    cp -r assets "$dir/"
    (cd "$dir" && exec "$frame_log" "$@" >"$dir/out.txt" 2>"$dir/err.txt") &
    game_pid=$!
    wait_for_window "$dir/err.txt"
    sleep "$seconds"
    press Escape
    wait "$game_pid" || fail "$name: the game failed: $(tail -n 5 "$dir/err.txt")"
    game_pid=""
    read -r cpu ran <"$dir/cpu.log"
    # The first frame's period holds start-up's last steps; the rest are the steady frames.
    awk -v name="$name" -v cpu="$cpu" -v ran="$ran" \
        'NR > 1 { n++; p += $3; if ($3 > mp) mp = $3; if ($3 > 17.5) slow++ }
         END { printf "%-22s %6.3f processor s per s (%.2f s in %.1f s) | %5d frames %6.2f fps | longest frame %.2f ms, frames over 17.5 ms: %d\n",
                      name, cpu / ran, cpu, ran, n, 1000 * n / p, mp, slow + 0 }' "$dir/frames.log"
}

echo "The real game under Xvfb (software OpenGL), standing still for ${seconds} s:"
for round in $(seq 1 "$rounds"); do
    stand "paced by raylib" --raylib-pacing
    stand "paced by a sleep"
done
