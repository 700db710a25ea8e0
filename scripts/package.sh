#!/usr/bin/env bash
# package.sh: installs what is missing, builds the release configuration and makes the Debian package
# from the install rules: build/package/tarnel_VERSION_ARCH.deb. Install that with
#   sudo apt install ./build/package/tarnel_VERSION_ARCH.deb
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
cmake --preset release >/dev/null
# The release preset builds with Debian's hardening (dpkg-buildflags); the install rules strip the programs.
cmake --build build/release -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target install_parts >/dev/null
mkdir -p build/package
rm -f build/package/*.deb
cpack --config build/release/CPackConfig.cmake -B build/package >build/package/cpack.log 2>&1 ||
    { cat build/package/cpack.log >&2; exit 1; }
echo "package: $(ls build/package/*.deb)"
