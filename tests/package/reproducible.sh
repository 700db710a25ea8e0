#!/usr/bin/env bash
# reproducible.sh: the source package builds again, offline and under another path, into the same .deb
# bytes, its debug symbols included: unpacked from its .dsc with dpkg-source and built with
# dpkg-buildpackage -b, with the SOURCE_DATE_EPOCH of the first build (from its .buildinfo).
# Usage: reproducible.sh tarnel_VERSION.dsc   (beside the .buildinfo and the .debs that scripts/package.sh made)
set -euo pipefail
fail() { echo "FAIL: $*" >&2; exit 1; }
[ $# -eq 1 ] && [ -f "$1" ] || fail "usage: reproducible.sh PACKAGE.dsc (built by scripts/package.sh)"
dsc=$(realpath "$1")
dir=$(dirname "$dsc")
version=$(sed -n 's/^Version: //p' "$dsc")
buildinfo=$(ls "$dir"/tarnel_"$version"_*.buildinfo 2>/dev/null | head -n 1)
[ -n "$buildinfo" ] || fail "no .buildinfo beside $dsc"
epoch=$(sed -n 's/^ SOURCE_DATE_EPOCH="\([0-9]*\)"$/\1/p' "$buildinfo")
[ -n "$epoch" ] || fail "$buildinfo records no SOURCE_DATE_EPOCH"
work=$(mktemp -d "${TMPDIR:-/tmp}/tarnel-rebuild-XXXXXX")
trap 'rm -rf "$work"' EXIT
# The build-time tests that drop to nobody must reach their folders inside it, as in any build tree.
chmod 755 "$work"

mkdir "$work/elsewhere"
dpkg-source --no-check -x "$dsc" "$work/elsewhere/tarnel" >"$work/unpack.log" 2>&1 ||
    { cat "$work/unpack.log" >&2; fail "dpkg-source -x failed"; }
# Without a network, as Debian's builders build: root takes a network namespace of its own, anyone else
# a user namespace first, as the same user without any privilege (the build-time tests see the modes).
offline=(unshare -n)
[ "$(id -u)" -eq 0 ] || offline=(unshare --map-current-user -n)
(cd "$work/elsewhere/tarnel" && SOURCE_DATE_EPOCH=$epoch "${offline[@]}" \
    dpkg-buildpackage -b -us -uc -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}") >"$work/build.log" 2>&1 ||
    { tail -n 30 "$work/build.log" >&2; fail "the rebuild, offline, failed"; }
count=0
for deb in "$work/elsewhere"/*.deb; do
    name=$(basename "$deb")
    [ -f "$dir/$name" ] || fail "the rebuild made $name, which the first build did not"
    cmp -s "$deb" "$dir/$name" || fail "$name differs between the two builds"
    count=$((count + 1))
done
[ "$count" -eq "$(ls "$dir"/*.deb | wc -l)" ] || fail "the rebuild made $count packages, the first $(ls "$dir"/*.deb | wc -l)"
echo "reproducible: $count packages byte for byte the same, rebuilt offline under another path"
