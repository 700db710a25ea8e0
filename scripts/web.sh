#!/usr/bin/env bash
# web.sh: builds the game to WebAssembly with Debian's emscripten into build/web/ (index.html and what it
# loads) and serves it on http://127.0.0.1:8000/ until interrupted.
# Usage: web.sh [--port N] [--build]   --port N serves on port N; --build only builds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

usage() { echo "usage: scripts/web.sh [--port N] [--build]" >&2; }
port=8000
build_only=0
while [ $# -gt 0 ]; do
    case $1 in
        --port) [ $# -ge 2 ] || { usage; exit 2; }; port=$2; shift 2 ;;
        --port=*) port=${1#--port=}; shift ;;
        --build) build_only=1; shift ;;
        -h|--help) usage; exit 0 ;;
        *) echo "web: unknown argument $1" >&2; usage; exit 2 ;;
    esac
done
if ! [[ $port =~ ^[0-9]+$ ]] || [ "$port" -lt 1 ] || [ "$port" -gt 65535 ]; then
    echo "web: the port must be a number from 1 to 65535, not '$port'" >&2
    exit 2
fi

bash scripts/setup.sh web
bash scripts/build_page.sh "$root" "$root/build/wasm" "$root/build/web" >/dev/null
if [ "$build_only" -eq 1 ]; then
    echo "web: built build/web/ ($(du -cb build/web/* | tail -n 1 | cut -f 1) bytes)"
    exit 0
fi
echo "web: serving build/web/; interrupt (Ctrl-C) to stop"
exec /usr/bin/python3 web/serve.py build/web "$port"
