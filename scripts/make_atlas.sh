#!/usr/bin/env bash
# make_atlas.sh: builds the atlas tool and redraws assets/tiles.png; extra arguments go to the tool
# (for instance --preview /tmp to write a tinted scene and a zoomed sheet there).
set -euo pipefail

cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release -j"$(nproc)" --target make_atlas
mkdir -p assets
./build/release/make_atlas "$@"
