#!/usr/bin/env bash
# setup_groups.sh: scripts/setup.sh installs for each command only what that command needs. Run as a
# user without root or sudo on a machine where nothing is installed (stand-ins for id and dpkg-query on
# a PATH without sudo), each group stops with status 1 and one line naming its missing packages, whose
# apt-get line installs the same names: the game's never a test tool, the page's the browser's tools
# but not the desktop's, the tests' every other group's.
# Usage: setup_groups.sh SOURCE_DIR
set -euo pipefail
fail() { echo "FAIL: $*" >&2; exit 1; }
root=$(realpath "$1")
work=$(mktemp -d "${TMPDIR:-/tmp}/tarnel-setup-XXXXXX")
trap 'rm -rf "$work"' EXIT

mkdir "$work/bin"
for tool in bash dirname grep awk tr sed cat printf; do
    ln -s "$(command -v "$tool")" "$work/bin/$tool"
done
printf '#!/bin/sh\necho 1000\n' >"$work/bin/id"
printf '#!/bin/sh\nexit 1\n' >"$work/bin/dpkg-query"
chmod +x "$work/bin/id" "$work/bin/dpkg-query"

# The names of the missing packages that setup.sh GROUP reports, one a line, after checking its line.
missing_for() {
    local status=0
    env -i PATH="$work/bin" bash "$root/scripts/setup.sh" "$1" >"$work/$1.out" 2>"$work/$1.err" || status=$?
    [ "$status" -eq 1 ] && [ ! -s "$work/$1.out" ] && [ "$(wc -l <"$work/$1.err")" -eq 1 ] ||
        fail "setup.sh $1 without root: status $status, stdout $(cat "$work/$1.out"), stderr $(cat "$work/$1.err")"
    local line named to_install
    line=$(cat "$work/$1.err")
    [[ $line == "setup: $1 needs Debian packages that are missing, "*": "*"; as root run: apt-get install -y "* ]] ||
        fail "setup.sh $1 without root says: $line"
    named=$(echo "$line" | sed 's/^[^:]*:[^:]*: \(.*\); as root run: .*/\1/' | tr ' ' '\n' | LC_ALL=C sort)
    to_install=$(echo "$line" | sed 's/.*apt-get install -y //' | tr ' ' '\n' | grep -v '^--' | LC_ALL=C sort)
    [ "$named" = "$to_install" ] || fail "setup.sh $1 names $named but would install $to_install"
    echo "$named" >"$work/$1.names"
}
for group in play web package test; do missing_for "$group"; done

has() { grep -qx "$2" "$work/$1.names"; }
for tool in libgtest-dev googletest libbenchmark-dev xvfb lintian chromium emscripten nodejs qemu-user g++-aarch64-linux-gnu debhelper; do
    ! has play "$tool" || fail "setup.sh play would install $tool, which neither the game nor the map needs"
done
for needed in g++ cmake libsdl2-dev libgl1-mesa-dev libspng-dev libcli11-dev zlib1g-dev dpkg-dev; do
    has play "$needed" || fail "setup.sh play would not install $needed, which the release build needs"
done
for tool in emscripten nodejs; do has web "$tool" || fail "setup.sh web would not install $tool"; done
for tool in libgtest-dev chromium libsdl2-dev lintian; do
    ! has web "$tool" || fail "setup.sh web would install $tool, which the page's build does not need"
done
has package debhelper && has package libgtest-dev && ! has package xvfb && ! has package chromium ||
    fail "setup.sh package: not debhelper and the build-time tests' GoogleTest, without the display's and browser's tools"
for group in play web package; do
    extra=$(LC_ALL=C comm -23 "$work/$group.names" "$work/test.names")
    [ -z "$extra" ] || fail "setup.sh test would not install what setup.sh $group does: $extra"
done
echo "setup groups: play $(wc -l <"$work/play.names"), web $(wc -l <"$work/web.names"), package $(wc -l <"$work/package.names"), test $(wc -l <"$work/test.names") packages"
