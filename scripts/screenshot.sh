#!/usr/bin/env bash
# screenshot.sh: takes docs/screenshot.png of the real game with our atlas, under Xvfb, in a fresh
# world after a few steps (so that the whole block of chunks around the player is loaded).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j"$(nproc)" --target tarnel >/dev/null
source tests/e2e/lib.sh "$root/build/release/tarnel"

start_xvfb
dir="$work/world"
mkdir -p "$dir"
cp -r assets "$dir/"
start_game "$dir"
sleep 1
press d 16
press s 1
sleep 1
mkdir -p docs
screenshot docs/screenshot.png
press Escape
expect_exit_zero "$dir"
echo "wrote docs/screenshot.png"
