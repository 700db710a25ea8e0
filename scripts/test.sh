#!/usr/bin/env bash
# test.sh: installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test, the end-to-end ones under Xvfb included; then builds the terrain again with
# -O3 -march=native and runs its tests there too, since chunk files must not depend on the flags;
# last it makes the Debian package from the release build and checks it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
jobs=$(nproc)

cmake --preset test >/dev/null
cmake --build build/test -j"$jobs"
ctest --test-dir build/test --output-on-failure -j"$jobs"

cmake --preset native >/dev/null
cmake --build build/native -j"$jobs" --target noise_tests terrain_tests
ctest --test-dir build/native --output-on-failure -j"$jobs" -L 'noise_tests|terrain_tests'

bash scripts/package.sh
bash tests/package/check.sh build/package/*.deb
