#!/usr/bin/env bash
# setup.sh: installs what one command of the README needs (Debian packages, raylib) and nothing more.
# Safe to run again: every step first checks whether its work is already done.
# Usage: setup.sh [play|web|package|test]   (no argument: test, which is everything)
#        setup.sh --raylib-source DIR        fetches raylib's Debian source into DIR, prints its folder
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
deps_dir="$root/.deps"
raylib_prefix="$deps_dir/raylib"
raylib_web_prefix="$deps_dir/raylib-web"

# The game and the map: compilers, their libraries, dpkg-buildflags for the hardening, and what unpacks
# raylib's source package.
play_packages=(g++ cmake make pkg-config libsdl2-dev libgl1-mesa-dev libspng-dev libcli11-dev zlib1g-dev
               dpkg-dev xz-utils)
# The page: raylib and the game built with emscripten, its scripts minified by terser, served by python3.
web_packages=(cmake make dpkg-dev xz-utils emscripten nodejs terser python3)
# The Debian package, built by dpkg-buildpackage from its own copy of raylib's source.
package_packages=("${play_packages[@]}" build-essential debhelper pkgconf libgl-dev)
# Every test: the above, GoogleTest, the display, the package's checks, the cross compilers, the browser.
test_packages=("${package_packages[@]}" "${web_packages[@]}" libgtest-dev libgmock-dev googletest
               libbenchmark-dev xvfb xauth xdotool imagemagick desktop-file-utils lintian devscripts
               appstream appstream-compose man-db libjs-leaflet chromium
               g++-aarch64-linux-gnu g++-s390x-linux-gnu g++-i686-linux-gnu qemu-user)

# Root is asked for only to install what is missing: directly as root, else through sudo.
can_be_root() { [ "$(id -u)" -eq 0 ] || command -v sudo >/dev/null 2>&1; }

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing_packages() {
    local p
    for p in $(printf '%s\n' "${packages[@]}" | awk '!seen[$0]++'); do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || echo "$p"
    done
}

apt_updated=0
apt_update_once() {
    if [ "$apt_updated" -eq 0 ]; then
        as_root apt-get update -qq
        apt_updated=1
    fi
}

install_packages() {
    local missing
    missing=$(missing_packages | tr '\n' ' ')
    missing=${missing% }
    [ -z "$missing" ] && return 0
    # What the build needs and nothing it merely recommends (a desktop's fonts, gnupg, build-essential);
    # the tests keep the recommendations, which the browser's pictures may rely on.
    local recommends=()
    [ "$what" = test ] || recommends=(--no-install-recommends)
    if ! can_be_root; then
        echo "setup: $what needs Debian packages that are missing, and installing them needs root (there is no sudo): $missing; as root run: apt-get install -y ${recommends[*]:+${recommends[*]} }$missing" >&2
        exit 1
    fi
    echo "setup: installing $missing"
    apt_update_once
    # shellcheck disable=SC2086
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${recommends[@]}" $missing >/dev/null
}

raylib_config_found() {
    local dir
    for dir in "$raylib_prefix/lib/cmake/raylib" /usr/lib/cmake/raylib /usr/local/lib/cmake/raylib \
               /usr/lib/x86_64-linux-gnu/cmake/raylib /usr/share/raylib/cmake; do
        [ -f "$dir/raylib-config-version.cmake" ] || continue
        # Accept 5.0 and above.
        local version
        version=$(sed -n 's/.*PACKAGE_VERSION "\([0-9.]*\)".*/\1/p' "$dir/raylib-config-version.cmake" | head -n 1)
        [ -n "$version" ] && [ "${version%%.*}" -ge 5 ] && return 0
    done
    if pkg-config --atleast-version=5.0 raylib 2>/dev/null; then return 0; fi
    return 1
}

# Writes a deb-src line for sid that reuses the mirror and keyring of the machine's own sources.
write_src_list() {
    local out=$1 uri="" keyring=""
    local f
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        grep -qi '^Suites:.*\b\(bookworm\|trixie\|sid\|stable\|testing\|unstable\)\b' "$f" || continue
        grep -qi '^Components:.*\bmain\b' "$f" || continue
        uri=$(sed -n 's/^URIs:[[:space:]]*\([^[:space:]]*\).*/\1/p' "$f" | grep -v security | head -n 1)
        keyring=$(sed -n 's/^Signed-By:[[:space:]]*\([^[:space:]]*\).*/\1/p' "$f" | head -n 1)
        [ -n "$uri" ] && break
    done
    if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
        local line
        line=$(grep -E '^deb(-src)?[[:space:]]' /etc/apt/sources.list | grep -v security | head -n 1 || true)
        if [ -n "$line" ]; then
            keyring=$(echo "$line" | sed -n 's/.*signed-by=\([^] ]*\).*/\1/p')
            uri=$(echo "$line" | sed -E 's/^deb(-src)?[[:space:]]+(\[[^]]*\][[:space:]]+)?([^[:space:]]+).*/\3/')
        fi
    fi
    if [ -z "$uri" ]; then
        echo "setup: cannot find a Debian mirror in the apt sources" >&2
        exit 1
    fi
    [ -n "$keyring" ] || keyring=/usr/share/keyrings/debian-archive-keyring.gpg
    echo "deb-src [signed-by=$keyring] $uri sid main" >"$out"
}

# Fetches raylib's Debian source package into $1/src and prints the directory of its sources.
fetch_raylib_source() {
    local work=$1
    mkdir -p "$work/apt/lists/partial" "$work/apt/cache/archives/partial" "$work/src"
    write_src_list "$work/apt/sources.list"
    touch "$work/apt/status"
    local apt_opts=(-o "Dir::Etc::SourceList=$work/apt/sources.list"
                    -o "Dir::Etc::SourceParts=-" -o "Dir::State=$work/apt"
                    -o "Dir::State::Lists=$work/apt/lists" -o "Dir::State::status=$work/apt/status"
                    -o "Dir::Cache=$work/apt/cache" -o "APT::Sandbox::User=root")
    echo "setup: fetching raylib's Debian source package" >&2
    apt-get "${apt_opts[@]}" -qq update || { echo "setup: apt-get update of raylib's source list failed" >&2; exit 1; }
    (cd "$work/src" && apt-get "${apt_opts[@]}" -qq source raylib >/dev/null) ||
        { echo "setup: apt-get source raylib failed" >&2; exit 1; }
    local dir
    dir=$(find "$work/src" -maxdepth 1 -mindepth 1 -type d -name 'raylib-*' | head -n 1)
    [ -n "$dir" ] || { echo "setup: apt-get source raylib unpacked nothing" >&2; exit 1; }
    echo "$dir"
}

build_raylib_from_debian_source() {
    local work="$deps_dir/raylib-src"
    rm -rf "$work"
    local src
    src=$(fetch_raylib_source "$work") || exit 1
    echo "setup: building raylib ($(basename "$src"))"
    # Its C with Debian's hardening, as the game's own code in the release preset; without -g, which only
    # the Debian package (debian/rules) keeps, for its debug symbols.
    local cflags
    cflags="$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CPPFLAGS) $(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CFLAGS)"
    cflags=" $cflags "
    CFLAGS="${cflags// -g / }" \
    LDFLAGS="$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get LDFLAGS)" \
    cmake -S "$src" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DPLATFORM=SDL \
          -DBUILD_SHARED_LIBS=OFF -DBUILD_EXAMPLES=OFF -DCMAKE_INSTALL_PREFIX="$raylib_prefix" \
          -DCMAKE_POSITION_INDEPENDENT_CODE=ON >"$work/configure.log"
    cmake --build "$work/build" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" >"$work/build.log"
    cmake --install "$work/build" >"$work/install.log"
    rm -rf "$work"
}

# raylib for the browser, from the same Debian source, with emscripten: its RGFW web backend, since the
# GLFW one calls functions this emscripten's GLFW lacks. Into .deps/raylib-web (include/, lib/).
build_raylib_for_web() {
    [ -f "$raylib_web_prefix/lib/libraylib.a" ] && return 0
    local work="$deps_dir/raylib-web-src"
    rm -rf "$work"
    local src
    src=$(fetch_raylib_source "$work") || exit 1
    echo "setup: building raylib for the web ($(basename "$src"))"
    mkdir -p "$work/out"
    # emcc runs its tools with node; a Node that is not Debian's own finds Debian's acorn only here.
    NODE_PATH=/usr/share/nodejs make -C "$src/src" PLATFORM=PLATFORM_WEB_RGFW RAYLIB_RELEASE_PATH="$work/out" \
        -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" >"$work/build.log" 2>&1 || { tail -n 20 "$work/build.log" >&2; exit 1; }
    mkdir -p "$raylib_web_prefix/lib" "$raylib_web_prefix/include"
    cp "$work/out/"*.a "$raylib_web_prefix/lib/libraylib.a"
    cp "$src/src/raylib.h" "$src/src/raymath.h" "$src/src/rlgl.h" "$raylib_web_prefix/include/"
    rm -rf "$work"
}

# Debian's libraylib-dev when the package lists at hand know it and root can be had; otherwise the build
# from Debian's source, which needs neither root nor refreshed lists.
install_raylib() {
    raylib_config_found && return 0
    if can_be_root && apt-cache show libraylib-dev >/dev/null 2>&1; then
        echo "setup: installing libraylib-dev"
        apt_update_once
        if as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq libraylib-dev >/dev/null &&
            raylib_config_found; then
            return 0
        fi
        echo "setup: libraylib-dev could not be installed; building raylib instead"
    fi
    build_raylib_from_debian_source
}

what=${1:-test}
case $what in
    play) packages=("${play_packages[@]}") ;;
    web) packages=("${web_packages[@]}") ;;
    package) packages=("${package_packages[@]}") ;;
    test) packages=("${test_packages[@]}") ;;
    --raylib-source)
        [ $# -eq 2 ] || { echo "usage: setup.sh --raylib-source DIR" >&2; exit 2; }
        fetch_raylib_source "$2"
        exit 0 ;;
    *) echo "usage: setup.sh [play|web|package|test] | --raylib-source DIR" >&2; exit 2 ;;
esac

install_packages
# The package builds raylib itself, from the copy of Debian's source inside it.
case $what in
    play) install_raylib ;;
    web) build_raylib_for_web ;;
    test) install_raylib; build_raylib_for_web ;;
esac
