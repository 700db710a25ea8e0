#!/usr/bin/env bash
# raylib_pin.sh: setup.sh takes raylib only as scripts/raylib.pin gives it, from mirrors laid out as
# Debian's in folders here (file://, so no network): from the mirror's pool, or from the snapshot once
# the mirror has dropped it, unpacked with Debian's patches; bytes other than the pin's are refused with
# one line that says so and leave nothing in the cache; a version neither has, one line that says what
# to do. A second run fetches nothing.
# Usage: raylib_pin.sh SOURCE_DIR
set -euo pipefail
fail() { echo "FAIL: $*" >&2; exit 1; }
root=$(realpath "$1")
version=$(awk '$1 == "version" { print $2 }' "$root/scripts/raylib.pin")
snapshot=$(awk '$1 == "snapshot" { print $2 }' "$root/scripts/raylib.pin")
cached="${TARNEL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tarnel}/raylib-$version"
work=$(mktemp -d "${TMPDIR:-/tmp}/tarnel-pin-XXXXXX")
trap 'rm -rf "$work"' EXIT
# The real files, fetched once per machine as any command of the README fetches them.
[ -f "$cached/raylib_$version.dsc" ] || bash "$root/scripts/setup.sh" --raylib-source "$work/real" >/dev/null ||
    fail "the pinned raylib could not be fetched into $cached"

# A mirror folder holding the pinned files, each changed by `change` (cat: as they are).
mirror() {
    local dir=$1 change=$2 file
    mkdir -p "$dir/pool/main/r/raylib"
    for file in "$cached"/raylib_*; do "$change" "$file" >"$dir/pool/main/r/raylib/$(basename "$file")"; done
}
flipped() { cat "$1"; echo tampered; }
mirror "$work/good" cat
mirror "$work/bad" flipped
mkdir -p "$work/empty/$snapshot/pool" "$work/snapshot"
mirror "$work/snapshot/$snapshot" cat

# Runs setup.sh --raylib-source with MIRROR and SNAPSHOT into a fresh cache CACHE; its stderr in $work/err.
fetch() {
    TARNEL_CACHE="$work/$3" TARNEL_DEBIAN_MIRROR="file://$work/$1" TARNEL_DEBIAN_SNAPSHOT="file://$work/$2" \
        bash "$root/scripts/setup.sh" --raylib-source "$work/src-$3" >"$work/out" 2>"$work/err"
}
last_line() { tail -n 1 "$work/err"; }

# Case: mirror, snapshot, cache, what must follow.
fetch good empty from-mirror || fail "the pinned raylib was not taken from the mirror: $(last_line)"
[ "$(cat "$work/out")" = "$work/src-from-mirror/raylib" ] && [ -f "$work/src-from-mirror/raylib/src/raylib.h" ] ||
    fail "setup.sh printed '$(cat "$work/out")', not the unpacked source"
[ "$(dpkg-parsechangelog -l "$work/src-from-mirror/raylib/debian/changelog" -S Version)" = "$version" ] ||
    fail "the unpacked raylib is not $version"
[ "$(grep -c '^setup: fetching' "$work/err")" -eq 3 ] || fail "not three files fetched: $(cat "$work/err")"
fetch empty empty from-mirror || fail "a second run did not find the cached files: $(last_line)"
! grep -q '^setup: fetching' "$work/err" || fail "a second run fetched again: $(cat "$work/err")"

fetch empty snapshot from-snapshot || fail "the pinned raylib was not taken from the snapshot: $(last_line)"

for mirrored in bad empty; do
    status=0
    fetch "$mirrored" empty "cache-$mirrored" || status=$?
    [ "$status" -eq 1 ] || fail "setup.sh with a $mirrored mirror ended with status $status"
    [ "$(grep -vc '^setup: fetching' "$work/err")" -eq 1 ] || fail "not one line for a $mirrored mirror: $(cat "$work/err")"
    [ -z "$(ls -A "$work/cache-$mirrored/raylib-$version")" ] || fail "a $mirrored mirror left files in the cache"
    cp "$work/err" "$work/$mirrored.err"
done
[[ $(tail -n 1 "$work/bad.err") == "setup: raylib_$version.dsc from Debian does not have the size and SHA-256 that scripts/raylib.pin gives"* ]] ||
    fail "other bytes are not said to be refused: $(tail -n 1 "$work/bad.err")"
[[ $(tail -n 1 "$work/empty.err") == "setup: raylib $version (raylib_$version.dsc) is neither in "*"copy the files scripts/raylib.pin names into "*", or pin a raylib Debian has"* ]] ||
    fail "a version neither has is not said with what to do: $(tail -n 1 "$work/empty.err")"
echo "raylib pin: $version from the mirror, from the snapshot, not again once cached; other bytes and a missing version refused in one line"
