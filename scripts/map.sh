#!/usr/bin/env bash
# map.sh: installs what is missing, builds tarnel-map and runs it from the project root with the given
# arguments, for instance: ./scripts/map.sh --from -4,-3 --to 3,2 -o map.png
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j"$(nproc)" --target tarnel-map >/dev/null
exec build/release/tarnel-map "$@"
