#!/usr/bin/env bash
# test.sh: installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test, the end-to-end ones under Xvfb and the page's in headless chromium included; then
# builds the terrain again with -O3 -march=native and runs its tests there too, since chunk files must
# not depend on the flags; then it makes the Debian package, checks it and builds it again into the same
# bytes; last it builds the tests that need no display for aarch64, s390x, i686 and x86-64 without AVX2
# and runs them under qemu-user, and as WebAssembly under Node, since a world must be the same on every
# processor.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh test
# Read by cmake --build and ctest alike; a value already set by the caller wins.
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}

cmake --workflow --preset test
cmake --workflow --preset native
cmake --workflow --preset tsan

bash scripts/package.sh
bash tests/package/check.sh build/package/tarnel_*.deb
bash tests/package/reproducible.sh build/package/tarnel_*.dsc

bash scripts/cross_test.sh
