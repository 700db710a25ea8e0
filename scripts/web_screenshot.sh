#!/usr/bin/env bash
# web_screenshot.sh: takes docs/web.png, the game's page in headless chromium after a few steps.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
bash scripts/build_page.sh "$root" "$root/build/wasm" "$root/build/web" >/dev/null
log=$(mktemp)
/usr/bin/python3 web/serve.py build/web 0 >"$log" &
server_pid=$!
trap 'kill "$server_pid" 2>/dev/null || true; rm -f "$log"' EXIT
until grep -q http "$log"; do sleep 0.1; done
mkdir -p docs
node scripts/web_screenshot.mjs "$(head -n 1 "$log")index.html" docs/web.png
echo "wrote docs/web.png"
