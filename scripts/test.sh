#!/usr/bin/env bash
# test.sh: installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test, the end-to-end ones under Xvfb and the page's in headless chromium included; then
# builds the terrain again with -O3 -march=native and runs its tests there too, since chunk files must
# not depend on the flags; then it makes the Debian package, checks it and builds it again into the same
# bytes; last it builds the tests that need no display for aarch64, s390x, i686 and x86-64 without AVX2
# and runs them under qemu-user, and as WebAssembly under Node, since a world must be the same on every
# processor; last, where it is root, it plays, builds the page and runs the page's tests on a fresh
# Debian 12 as a newcomer would (tests/fresh/debian12.sh).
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
bash tests/package/umask.sh build/package/tarnel_*.dsc

bash scripts/cross_test.sh

# The README's commands on a Debian 12 made from nothing, as a newcomer with sudo runs them.
if [ "$(id -u)" -eq 0 ] && command -v debootstrap >/dev/null; then
    bash tests/fresh/debian12.sh
else
    echo "debian12: skipped, making a fresh Debian 12 needs root and debootstrap"
fi
