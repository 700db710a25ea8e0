#!/usr/bin/env bash
# umask.sh: a clone checked out under umask 077 makes the same source package, byte for byte, as the
# one scripts/package.sh made: the modes of a checkout do not reach the .debian.tar.xz, the .orig
# tarballs or the .dsc.
# Usage: umask.sh tarnel_VERSION.dsc   (made by scripts/package.sh from this tree)
set -euo pipefail
fail() { echo "FAIL: $*" >&2; exit 1; }
[ $# -eq 1 ] && [ -f "$1" ] || fail "usage: umask.sh PACKAGE.dsc (built by scripts/package.sh)"
dsc=$(realpath "$1")
root=$(cd "$(dirname "$0")/../.." && pwd)
# The time the package was made with: its .buildinfo's, else the last commit's, as package.sh takes it.
buildinfo=$(ls "$(dirname "$dsc")"/tarnel_*.buildinfo 2>/dev/null | head -n 1)
epoch=$([ -z "$buildinfo" ] || sed -n 's/^ SOURCE_DATE_EPOCH="\([0-9]*\)"$/\1/p' "$buildinfo")
epoch=${epoch:-$(git -C "$root" log -1 --format=%ct)}
work=$(mktemp -d "${TMPDIR:-/tmp}/tarnel-umask-XXXXXX")
trap 'rm -rf "$work"' EXIT
(
    umask 077
    git clone -q "$root" "$work/clone"
    # The files as they lie in this tree, changes not yet committed included, in the modes umask 077 gives.
    (cd "$root" && git ls-files -z | while IFS= read -r -d '' file; do
        [ -f "$file" ] && [ ! -L "$file" ] && cp "$file" "$work/clone/$file"
    done)
    [ "$(stat -c %a "$work/clone/debian/rules")" = 700 ] || fail "the clone under umask 077 has debian/rules at $(stat -c %a "$work/clone/debian/rules")"
    cd "$work/clone"
    SOURCE_DATE_EPOCH=$epoch bash scripts/package.sh --source "$work/out" >/dev/null
)
count=0
for file in "$work/out"/*.dsc "$work/out"/*.tar.xz; do
    name=$(basename "$file")
    [ -f "$(dirname "$dsc")/$name" ] || fail "the clone made $name, which scripts/package.sh did not"
    cmp -s "$file" "$(dirname "$dsc")/$name" || fail "$name differs when made under umask 077"
    count=$((count + 1))
done
[ "$count" -eq 4 ] || fail "the clone made $count files of the source package, not a .dsc and three tarballs"
echo "umask: the .dsc and its $((count - 1)) tarballs the same under umask 077 as under $(umask)"
