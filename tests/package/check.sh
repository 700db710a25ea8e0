#!/usr/bin/env bash
# check.sh: the Debian package holds what the install rules promise, in the right modes, depends on the
# libraries the game needs, has a valid menu entry and icons of the sizes their directories name, and
# lintian reports no error in it.
# Usage: check.sh PACKAGE.deb
set -euo pipefail
fail() { echo "FAIL: $*" >&2; exit 1; }
[ $# -eq 1 ] && [ -f "$1" ] || fail "usage: check.sh PACKAGE.deb (one package, built by scripts/package.sh)"
deb=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
for tool in dpkg-deb lintian desktop-file-validate identify; do
    command -v "$tool" >/dev/null || fail "$tool is missing: scripts/setup.sh installs it"
done
work=$(mktemp -d "${TMPDIR:-/tmp}/tarnel-package-XXXXXX")
trap 'rm -rf "$work"' EXIT

icon_sizes="16 22 24 32 48 64 128 256"
{
    echo "-rwxr-xr-x root/root ./usr/games/tarnel"
    echo "-rwxr-xr-x root/root ./usr/lib/games/tarnel/tarnel"
    echo "-rwxr-xr-x root/root ./usr/lib/games/tarnel/tarnel-map"
    echo "-rw-r--r-- root/root ./usr/share/applications/tarnel.desktop"
    echo "-rw-r--r-- root/root ./usr/share/doc/tarnel/changelog.gz"
    echo "-rw-r--r-- root/root ./usr/share/doc/tarnel/copyright"
    echo "-rw-r--r-- root/root ./usr/share/games/tarnel/tiles.png"
    for size in $icon_sizes; do echo "-rw-r--r-- root/root ./usr/share/icons/hicolor/${size}x${size}/apps/tarnel.png"; done
    echo "-rw-r--r-- root/root ./usr/share/man/man6/tarnel.6.gz"
} | LC_ALL=C sort >"$work/expected"
# Every entry but directories, as mode, owner and path.
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $1, $2, $6 }' | LC_ALL=C sort >"$work/listed"
diff "$work/expected" "$work/listed" >"$work/diff" || fail "the package's files differ from the install rules' ('<' promised, '>' packed):
$(cat "$work/diff")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = tarnel ] && [ "$(field Section)" = games ] || fail "not the package tarnel in section games"
version=$(sed -n '1s/^tarnel (\([^)]*\)).*/\1/p' "$root/packaging/changelog")
[ "$(field Version)" = "$version" ] || fail "version $(field Version), the changelog's newest is $version"
depends=$(field Depends)
for library in libc6 libsdl2-2.0-0 libgl1 libspng0; do
    [[ ", $depends," == *", $library"[\ ,]* ]] || fail "Depends does not name $library: $depends"
done

dpkg-deb -x "$deb" "$work/root"
entry="$work/root/usr/share/applications/tarnel.desktop"
desktop-file-validate "$entry" || fail "the menu entry is not valid"
grep -qx 'Exec=/usr/games/tarnel' "$entry" && grep -qx 'Icon=tarnel' "$entry" && grep -q '^Categories=Game;' "$entry" ||
    fail "the menu entry does not start /usr/games/tarnel with the icon tarnel in the category Game: $(cat "$entry")"
for size in $icon_sizes; do
    got=$(identify -format '%m %wx%h' "$work/root/usr/share/icons/hicolor/${size}x${size}/apps/tarnel.png")
    [ "$got" = "PNG ${size}x${size}" ] || fail "the ${size}x${size} icon is $got"
done
cmp -s "$work/root/usr/share/games/tarnel/tiles.png" "$root/assets/tiles.png" || fail "the packed atlas is not assets/tiles.png"

# Lintian's findings are shown whatever their level; only errors fail.
lintian --display-info --fail-on error "$deb" >"$work/lintian" 2>&1 || status=$?
sed 's/^/lintian: /' "$work/lintian"
[ "${status:-0}" -eq 0 ] && ! grep -q '^E: ' "$work/lintian" || fail "lintian reports errors"
echo "package: passed ($(stat -c %s "$deb") bytes, $(wc -l <"$work/expected") files, lintian: $(grep -c '^[EW]: ' "$work/lintian" || true) errors and warnings)"
