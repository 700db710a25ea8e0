#!/usr/bin/env bash
# play.sh: installs what is missing of what the game and the map need (the release configuration has
# both), builds the game alone and starts it from the project root, where assets/ lies and data/ keeps
# the world, handing it the options given (--world NAME, --seed N, --worlds). scripts/map.sh builds the
# map when it is asked for.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh play
cmake --preset release >/dev/null
cmake --build --preset play -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
exec build/release/tarnel "$@"
