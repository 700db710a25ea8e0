#!/usr/bin/env bash
# cross_test.sh: builds the tests that need no display (coordinates, noise, terrain, chunk files, the
# world store) for other processors with Debian's cross compilers and runs them under qemu-user:
# 64-bit ARM, big-endian s390x, 32-bit x86, and x86-64 without AVX2; and as WebAssembly with Debian's
# emscripten under Node. Chunk files must come out byte for byte the same on each. GoogleTest is built
# once per processor from Debian's sources.
# Called by test.sh after setup.sh; ends non-zero, naming each processor that failed. Arguments, if
# any, are toolchain names (cmake/toolchains/NAME.cmake) to run alone.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
cores=$(nproc)
jobs=$(( (cores + 3) / 4 ))  # per processor; all of them build and run at once

# The name printed, and the toolchain file cmake/toolchains/NAME.cmake.
processors=(
    "x86-64 without AVX2:x86_64-nehalem"
    "aarch64:aarch64-linux-gnu"
    "s390x (big-endian):s390x-linux-gnu"
    "i686:i686-linux-gnu"
    "WebAssembly (Node):wasm32-emscripten"
)
tests=(math_tests noise_tests terrain_tests chunk_codec_tests chunk_store_tests chunk_journal_tests chunk_writer_tests
       store_lines_tests world_tests store_memory_tests chunk_bytes_tests)
# WebAssembly has no threads here (the chunk writer) and no fork (the death tests of the world store): it
# runs the tests of the numbers and of the chunk files' bytes.
wasm_tests=(math_tests noise_tests terrain_tests chunk_bytes_tests)

raylib_header() {
    local dir
    for dir in "$root/.deps/raylib/include" /usr/local/include /usr/include; do
        [ -f "$dir/raylib.h" ] && echo "$dir/raylib.h" && return 0
    done
    echo "cross tests: raylib.h not found (run scripts/setup.sh)" >&2
    return 1
}
header=$(raylib_header)

# Builds and runs one processor's tests in build/cross/<toolchain>; output goes to its log.
run_processor() {
    local toolchain="$root/cmake/toolchains/$1.cmake" dir="$root/build/cross/$1"
    local targets=("${tests[@]}")
    [ "$1" = wasm32-emscripten ] && targets=("${wasm_tests[@]}")
    local labels
    labels=$(IFS='|' && echo "${targets[*]}")
    local gtest="$dir/googletest"
    if [ ! -f "$gtest/lib/cmake/GTest/GTestConfig.cmake" ]; then
        echo "building GoogleTest from /usr/src/googletest"
        cmake -S /usr/src/googletest -B "$dir/googletest-build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
              -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$gtest" \
              -DCMAKE_CXX_FLAGS="$(flags_of "$1")"
        cmake --build "$dir/googletest-build" -j"$jobs"
        cmake --install "$dir/googletest-build"
    fi
    # Only the header: nothing here links raylib, and the host's include directory must stay out.
    # Copied only when it changed, so that a second run rebuilds nothing.
    mkdir -p "$dir/raylib"
    cmp -s "$header" "$dir/raylib/raylib.h" || cp "$header" "$dir/raylib/"
    cmake -S "$root" -B "$dir/tarnel" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
          -DGTest_DIR="$gtest/lib/cmake/GTest" -DTARNEL_RAYLIB_INCLUDE_DIR="$dir/raylib"
    cmake --build "$dir/tarnel" -j"$jobs" --target "${targets[@]}"
    ctest --test-dir "$dir/tarnel" --output-on-failure -j"$jobs" -L "$labels"
}

# GoogleTest's inline code sees the same file structures as the tests: 64-bit offsets on 32 bits.
flags_of() {
    case $1 in
        i686-*) echo "-D_FILE_OFFSET_BITS=64" ;;
        *) echo "" ;;
    esac
}

for tool in qemu-x86_64 qemu-aarch64 qemu-s390x qemu-i386 aarch64-linux-gnu-g++ s390x-linux-gnu-g++ \
            i686-linux-gnu-g++ em++ node; do
    command -v "$tool" >/dev/null || { echo "cross tests: $tool missing (run scripts/setup.sh)" >&2; exit 1; }
done

# emcc runs its JavaScript tools with node, which finds Debian's acorn only here when it is not Debian's.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}

# All processors at once, each with a share of the cores: GoogleTest's two files and each ctest
# under an emulator leave most cores idle otherwise.
mkdir -p "$root/build/cross"
names=()
logs=()
pids=()
for entry in "${processors[@]}"; do
    toolchain=${entry#*:}
    # Toolchain names as arguments pick some processors only, for a quick run by hand.
    if [ $# -gt 0 ] && [[ " $* " != *" $toolchain "* ]]; then continue; fi
    names+=("${entry%%:*}")
    logs+=("$root/build/cross/$toolchain.log")
    run_processor "$toolchain" >"${logs[-1]}" 2>&1 &
    pids+=($!)
done

joined() {
    local IFS=,
    echo "$*" | sed 's/,/, /g'
}

failed=()
for i in "${!pids[@]}"; do
    if wait "${pids[$i]}"; then
        echo "cross tests on ${names[$i]}: $(grep -E 'tests passed|tests failed' "${logs[$i]}" | tail -n 1)"
    else
        echo "== cross tests on ${names[$i]}: the end of ${logs[$i]}"
        tail -n 60 "${logs[$i]}"
        echo "cross tests FAILED on ${names[$i]}"
        failed+=("${names[$i]}")
    fi
done
if [ "${#failed[@]}" -gt 0 ]; then
    echo "cross tests failed on: $(joined "${failed[@]}")" >&2
    exit 1
fi
echo "cross tests passed on: $(joined "${names[@]}") ($SECONDS s)"
