#!/usr/bin/env bash
# map_picture.sh: draws docs/map.png with tarnel-map: the 8 x 6 chunks around the start, 4 pixels a
# tile, from the seed alone (an empty world), so that the picture does not depend on what was played here.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
empty_world=$(mktemp -d)
trap 'rm -rf "$empty_world"' EXIT
mkdir -p docs
bash scripts/map.sh --from -4,-3 --to 3,2 --scale 4 --world "$empty_world" -o docs/map.png
