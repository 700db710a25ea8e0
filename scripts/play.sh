#!/usr/bin/env bash
# play.sh: installs what is missing, builds the game and starts it from the project root, where
# assets/ lies and data/ keeps the world.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j"$(nproc)" --target tarnel
exec build/release/tarnel
