#!/usr/bin/env bash
# map.sh: installs what is missing, builds tarnel-map and runs it from the project root with the given
# arguments, for instance: ./scripts/map.sh --from -4,-3 --to 3,2 -o map.png, or ./scripts/map.sh
# --tiles map for the zoomable map of the explored world (then open map/index.html).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh play
cmake --preset release >/dev/null
cmake --build --preset release -j"$(nproc)" --target tarnel-map >/dev/null
exec build/release/tarnel-map "$@"
