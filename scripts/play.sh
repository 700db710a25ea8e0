#!/usr/bin/env bash
# play.sh: installs what the game and the map need and is missing, builds the two of them and starts the
# game from the project root, where assets/ lies and data/ keeps the world.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh play
cmake --preset release >/dev/null
cmake --build --preset play -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
exec build/release/tarnel
