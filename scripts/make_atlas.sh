#!/usr/bin/env bash
# make_atlas.sh: builds the atlas tool and redraws assets/tiles.png; extra arguments go to the tool
# (for instance --preview /tmp to write a tinted scene and a zoomed sheet there).
set -euo pipefail

cd "$(dirname "$0")/.."
cmake -S . -B build/rel -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/rel --target make_atlas -j8
mkdir -p assets
./build/rel/make_atlas "$@"
