#!/usr/bin/env bash
# map_picture.sh: draws docs/map.png with tarnel-map: the 8 x 6 chunks around the start, 4 pixels a
# tile, from the seed alone (an empty world), so that the picture does not depend on what was played
# here; and docs/map_page.png, the zoomable map of the same chunks in headless chromium.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p docs "$work/world"
bash scripts/map.sh --from -4,-3 --to 3,2 --scale 4 --world "$work/world" -o docs/map.png
build/release/tarnel-map --from -4,-3 --to 3,2 --world "$work/world" --tiles "$work/map" >/dev/null
node tests/browser/page_picture.mjs "file://$work/map/index.html#x=0&y=0&zoom=2" \
    docs/map_page.png
