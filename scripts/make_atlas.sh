#!/usr/bin/env bash
# make_atlas.sh: builds the atlas tool and redraws assets/tiles.png; extra arguments go to the tool
# (for instance --preview /tmp to write a tinted scene and a zoomed sheet there).
set -euo pipefail

cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build build/release --target make_atlas -j"$(nproc)"
mkdir -p assets
./build/release/make_atlas "$@"
