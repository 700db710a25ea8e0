#!/usr/bin/env bash
# build_page.sh: builds the game's page with emscripten into PAGE_DIR: for scripts/web.sh and the page tests.
# Usage: build_page.sh SOURCE_DIR BUILD_DIR PAGE_DIR
set -euo pipefail
source_dir=$1 build_dir=$2 page_dir=$3
# emcc runs its JavaScript tools with node, which finds Debian's acorn only here when it is not Debian's.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
cmake -S "$source_dir" -B "$build_dir" -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/toolchains/wasm32-emscripten.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DTARNEL_WEB=ON -DTARNEL_WEB_PAGE_DIR="$page_dir" >/dev/null
cmake --build "$build_dir" --target tarnel-page -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
test -s "$page_dir/tarnel-web.wasm" && test -s "$page_dir/index.html"
