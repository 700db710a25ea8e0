#!/usr/bin/env bash
# setup.sh: installs what one command of the README needs (Debian packages, raylib) and nothing more.
# Safe to run again: every step first checks whether its work is already done.
# Usage: setup.sh [play|web|package|test]   (no argument: test, which is everything)
#        setup.sh --mirror                   prints the Debian mirror of the machine's apt sources
#        setup.sh --raylib-source DIR        unpacks the pinned raylib source into DIR, prints its folder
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
# The Debian package, built by dpkg-buildpackage from its own copy of raylib's source, with the tests
# that need no display run at build time.
package_packages=("${play_packages[@]}" build-essential debhelper pkgconf libgl-dev libgtest-dev libgmock-dev)
# Every test: the above, GoogleTest, the display, the package's checks, the cross compilers, the browser,
# and debootstrap for the check on a fresh Debian 12.
test_packages=("${package_packages[@]}" "${web_packages[@]}" libgtest-dev libgmock-dev googletest
               libbenchmark-dev xvfb xauth xdotool imagemagick desktop-file-utils lintian devscripts
               appstream appstream-compose man-db libjs-leaflet chromium licensecheck debootstrap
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

# The one raylib of this tree: Debian's source package named in scripts/raylib.pin, kept with its checked
# files in the user's cache, which every clone and every command (play, web, package, test) shares.
pin_file="$root/scripts/raylib.pin"
raylib_version=$(awk '$1 == "version" { print $2 }' "$pin_file")
raylib_upstream=${raylib_version%-*}
raylib_upstream=${raylib_upstream%%+*}
raylib_snapshot=$(awk '$1 == "snapshot" { print $2 }' "$pin_file")
cache_home=${XDG_CACHE_HOME:-${HOME:+$HOME/.cache}}
raylib_cache="${TARNEL_CACHE:-${cache_home:-$deps_dir/cache}/tarnel}/raylib-$raylib_version"

# A build in $1 is of the pinned raylib: its stamp says so, or, built before stamps, its version does.
built_from_pin() {
    local prefix=$1 found=$2
    if [ -f "$prefix/debian-version" ]; then
        [ "$(cat "$prefix/debian-version")" = "$raylib_version" ]
    else
        [ "$found" = "$raylib_upstream" ] || [ "$found" = "$raylib_upstream.0" ]
    fi
}

raylib_built() {
    local config="$raylib_prefix/lib/cmake/raylib/raylib-config-version.cmake"
    [ -f "$config" ] || return 1
    built_from_pin "$raylib_prefix" "$(sed -n 's/.*PACKAGE_VERSION "\([0-9.]*\)".*/\1/p' "$config" | head -n 1)"
}

raylib_web_built() {
    local header="$raylib_web_prefix/include/raylib.h"
    [ -f "$raylib_web_prefix/lib/libraylib.a" ] && [ -f "$header" ] || return 1
    built_from_pin "$raylib_web_prefix" "$(awk '/#define RAYLIB_VERSION_(MAJOR|MINOR|PATCH)/ { v = v (v ? "." : "") $3 } END { print v }' "$header")"
}

# The Debian mirror of the machine's own apt sources, where the pool holds raylib's files; or
# $TARNEL_DEBIAN_MIRROR, which may be a file:// folder laid out as a mirror.
find_mirror() {
    [ -z "${TARNEL_DEBIAN_MIRROR:-}" ] || { echo "$TARNEL_DEBIAN_MIRROR"; return 0; }
    local uri="" f
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        grep -qi '^Suites:.*\b\(bookworm\|trixie\|sid\|stable\|testing\|unstable\)\b' "$f" || continue
        grep -qi '^Components:.*\bmain\b' "$f" || continue
        uri=$(sed -n 's/^URIs:[[:space:]]*\([^[:space:]]*\).*/\1/p' "$f" | grep -v security | head -n 1)
        [ -n "$uri" ] && break
    done
    if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
        local line
        line=$(grep -E '^deb(-src)?[[:space:]]' /etc/apt/sources.list | grep -v security | head -n 1 || true)
        [ -z "$line" ] || uri=$(echo "$line" | sed -E 's/^deb(-src)?[[:space:]]+(\[[^]]*\][[:space:]]+)?([^[:space:]]+).*/\3/')
    fi
    echo "${uri:-http://deb.debian.org/debian}"
}

# Whether cached file $1 has size $2 and SHA-256 $3.
pinned_file_ok() {
    [ -f "$raylib_cache/$1" ] && [ "$(stat -c %s "$raylib_cache/$1")" = "$2" ] &&
        echo "$3  $raylib_cache/$1" | sha256sum --status -c -
}

# Each pinned file not yet in the cache, by apt's own downloader, which refuses other bytes: the sums in
# the pin are the trust, so no package list (nor its date) is needed.
fetch_pinned_raylib() {
    local kind name size sum mirror="" url
    mkdir -p "$raylib_cache"
    while read -r kind name size sum; do
        [ "$kind" = file ] || continue
        pinned_file_ok "$name" "$size" "$sum" && continue
        [ -n "$mirror" ] || mirror=$(find_mirror)
        echo "setup: fetching $name ($size bytes) into $raylib_cache" >&2
        rm -f "$raylib_cache/$name.part"
        local answer="" mismatch=0
        for url in "${mirror%/}/pool/main/r/raylib/$name" \
                   "${TARNEL_DEBIAN_SNAPSHOT:-https://snapshot.debian.org/archive/debian}/$raylib_snapshot/pool/main/r/raylib/$name"; do
            if ! answer=$(/usr/lib/apt/apt-helper -o APT::Sandbox::User=root download-file "$url" \
                              "$raylib_cache/$name.part" "SHA256:$sum" 2>&1); then
                [[ $answer != *"Hash Sum mismatch"* ]] || mismatch=1
                continue
            fi
            # A file:// mirror is answered with a link to its file: the cache keeps a copy.
            if [ -L "$raylib_cache/$name.part" ]; then
                cp -L "$raylib_cache/$name.part" "$raylib_cache/$name.copy" && mv -f "$raylib_cache/$name.copy" "$raylib_cache/$name.part"
            fi
            mv "$raylib_cache/$name.part" "$raylib_cache/$name"
            pinned_file_ok "$name" "$size" "$sum" && break
        done
        rm -f "$raylib_cache/$name.part"
        if ! pinned_file_ok "$name" "$size" "$sum"; then
            if [ "$mismatch" -eq 1 ]; then
                echo "setup: $name from Debian does not have the size and SHA-256 that scripts/raylib.pin gives, so it is not used; check the pin against apt-cache showsrc raylib=$raylib_version" >&2
            else
                echo "setup: raylib $raylib_version ($name) is neither in ${mirror%/}/pool nor on snapshot.debian.org; copy the files scripts/raylib.pin names into $raylib_cache, or pin a raylib Debian has (apt-cache showsrc raylib)" >&2
            fi
            exit 1
        fi
    done <"$pin_file"
}

# The pinned source unpacked with Debian's patches into $1/raylib, whose path it prints.
fetch_raylib_source() {
    local work=$1
    fetch_pinned_raylib
    rm -rf "$work/raylib"
    mkdir -p "$work"
    # The sums were checked above; dpkg-source need not look for a key to check the signature with.
    dpkg-source --no-check -x "$raylib_cache/raylib_$raylib_version.dsc" "$work/raylib" >/dev/null 2>&1 ||
        { echo "setup: dpkg-source could not unpack raylib $raylib_version from $raylib_cache" >&2; exit 1; }
    echo "$work/raylib"
}

build_raylib_from_debian_source() {
    raylib_built && return 0
    local work="$deps_dir/raylib-src"
    rm -rf "$work" "$raylib_prefix"
    local src
    src=$(fetch_raylib_source "$work") || exit 1
    echo "setup: building raylib $raylib_version"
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
    echo "$raylib_version" >"$raylib_prefix/debian-version"
    rm -rf "$work"
}

# raylib for the browser, from the same Debian source, with emscripten: its RGFW web backend, since the
# GLFW one calls functions this emscripten's GLFW lacks. Into .deps/raylib-web (include/, lib/).
build_raylib_for_web() {
    raylib_web_built && return 0
    local work="$deps_dir/raylib-web-src"
    rm -rf "$work" "$raylib_web_prefix"
    local src
    src=$(fetch_raylib_source "$work") || exit 1
    echo "setup: building raylib $raylib_version for the web"
    mkdir -p "$work/out"
    # emcc runs its tools with node; a Node that is not Debian's own finds Debian's acorn only here.
    NODE_PATH=/usr/share/nodejs make -C "$src/src" PLATFORM=PLATFORM_WEB_RGFW RAYLIB_RELEASE_PATH="$work/out" \
        -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" >"$work/build.log" 2>&1 || { tail -n 20 "$work/build.log" >&2; exit 1; }
    mkdir -p "$raylib_web_prefix/lib" "$raylib_web_prefix/include"
    cp "$work/out/"*.a "$raylib_web_prefix/lib/libraylib.a"
    cp "$src/src/raylib.h" "$src/src/raymath.h" "$src/src/rlgl.h" "$raylib_web_prefix/include/"
    echo "$raylib_version" >"$raylib_web_prefix/debian-version"
    rm -rf "$work"
}

what=${1:-test}
case $what in
    play) packages=("${play_packages[@]}") ;;
    web) packages=("${web_packages[@]}") ;;
    package) packages=("${package_packages[@]}") ;;
    test) packages=("${test_packages[@]}") ;;
    --mirror) find_mirror; exit 0 ;;
    --raylib-source)
        [ $# -eq 2 ] || { echo "usage: setup.sh --raylib-source DIR" >&2; exit 2; }
        fetch_raylib_source "$2"
        exit 0 ;;
    *) echo "usage: setup.sh [play|web|package|test] | --mirror | --raylib-source DIR" >&2; exit 2 ;;
esac

install_packages
# The package builds raylib itself, from the copy of Debian's source inside it.
case $what in
    play) build_raylib_from_debian_source ;;
    web) build_raylib_for_web ;;
    test) build_raylib_from_debian_source; build_raylib_for_web ;;
esac
