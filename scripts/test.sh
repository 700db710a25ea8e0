#!/usr/bin/env bash
# test.sh: installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test, the end-to-end ones under Xvfb included; then builds the terrain again with
# -O3 -march=native and runs its tests there too, since chunk files must not depend on the flags; and
# last the tests that need no display, built for aarch64, s390x, i686 and x86-64 without AVX2 and run
# under qemu-user, since a world must be the same on every processor.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
jobs=$(nproc)

cmake --preset test >/dev/null
cmake --build build/test -j"$jobs"
ctest --test-dir build/test --output-on-failure -j"$jobs"

cmake --preset native >/dev/null
cmake --build build/native -j"$jobs" --target noise_tests terrain_tests chunk_bytes_tests
ctest --test-dir build/native --output-on-failure -j"$jobs" -L 'noise_tests|terrain_tests|chunk_bytes_tests'

bash scripts/cross_test.sh
