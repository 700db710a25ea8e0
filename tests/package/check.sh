#!/usr/bin/env bash
# check.sh: the Debian package as Debian's users and software centres expect it. It holds what the install
# rules promise, in the right modes; depends on the libraries the game needs; names the zlib licence of
# LICENSE in a machine-readable copyright file; has a valid menu entry, icons of the sizes their
# directories name, and AppStream metadata that validates and that a software centre's catalogue takes
# in; puts tarnel-map on the PATH with its manual page, drawing with the installed atlas from any folder;
# builds both programs with Debian's hardening, raylib's code inside the game too, and carries the licence
# of every library raylib bundles into it (binary.sh, with the -dbgsym package beside PACKAGE.deb); and
# lintian --pedantic reports nothing on the source and binary packages but the tags named below; every
# file of the source package has the licence licensecheck finds in it (copyright.sh).
# Besides, every script that the README or docs/ runs directly is executable in git.
# Usage: check.sh PACKAGE.deb   (tarnel_VERSION_ARCH.deb, beside the .changes that scripts/package.sh made)
set -euo pipefail
fail() { echo "FAIL: $*" >&2; exit 1; }
[ $# -eq 1 ] && [ -f "$1" ] || fail "usage: check.sh PACKAGE.deb (one package, built by scripts/package.sh)"
deb=$(realpath "$1")
root=$(cd "$(dirname "$0")/../.." && pwd)
for tool in dpkg-deb dpkg-buildflags dpkg-source lintian licensecheck desktop-file-validate identify appstreamcli hardening-check man git; do
    command -v "$tool" >/dev/null || fail "$tool is missing: scripts/setup.sh installs it"
done
[ -x /usr/libexec/appstreamcli-compose ] || fail "appstreamcli compose is missing: scripts/setup.sh installs appstream-compose"
work=$(mktemp -d "${TMPDIR:-/tmp}/tarnel-package-XXXXXX")
trap 'rm -rf "$work"' EXIT

# --- The README's commands, and its guides' in docs/, run as written: every script they start as
# ./PATH is executable in git ---
mapfile -t run_directly < <(grep -ohE '(^|[^[:alnum:]_.])\./[[:alnum:]_./-]+\.sh\b' "$root/README.md" "$root"/docs/*.md |
                            sed 's/^[^.]*\.\///' | LC_ALL=C sort -u)
[ "${#run_directly[@]}" -gt 0 ] || fail "the README runs no script as ./PATH, so the scripts it names cannot be checked"
for script in "${run_directly[@]}"; do
    mode=$(git -C "$root" ls-files -s -- "$script" | cut -d ' ' -f 1)
    [ -n "$mode" ] || fail "the README or docs/ runs ./$script, which git does not hold"
    [ "$mode" = 100755 ] || fail "the README or docs/ runs ./$script, which git holds without its run bit (mode $mode)"
done

# --- The files, their modes and the control fields ---
icon_sizes="16 22 24 32 48 64 128 256"
metainfo=usr/share/metainfo/org.example.tarnel.metainfo.xml
{
    echo "-rwxr-xr-x root/root ./usr/games/tarnel"
    echo "-rwxr-xr-x root/root ./usr/games/tarnel-map"
    echo "-rwxr-xr-x root/root ./usr/lib/games/tarnel/tarnel"
    echo "-rw-r--r-- root/root ./usr/share/applications/tarnel.desktop"
    echo "-rw-r--r-- root/root ./usr/share/doc/tarnel/changelog.Debian.gz"
    echo "-rw-r--r-- root/root ./usr/share/doc/tarnel/copyright"
    echo "-rw-r--r-- root/root ./usr/share/games/tarnel/tiles.png"
    for size in $icon_sizes; do echo "-rw-r--r-- root/root ./usr/share/icons/hicolor/${size}x${size}/apps/tarnel.png"; done
    echo "-rw-r--r-- root/root ./usr/share/man/man6/tarnel-map.6.gz"
    echo "-rw-r--r-- root/root ./usr/share/man/man6/tarnel.6.gz"
    echo "-rw-r--r-- root/root ./$metainfo"
} | LC_ALL=C sort >"$work/expected"
# Every entry but directories, as mode, owner and path.
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $1, $2, $6 }' | LC_ALL=C sort >"$work/listed"
diff "$work/expected" "$work/listed" >"$work/diff" || fail "the package's files differ from the install rules' ('<' promised, '>' packed):
$(cat "$work/diff")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = tarnel ] && [ "$(field Section)" = games ] || fail "not the package tarnel in section games"
changelog_head=$(sed -n '1p' "$root/debian/changelog")
version=$(echo "$changelog_head" | sed -n 's/^tarnel (\([^)]*\)).*/\1/p')
upstream=${version%-*}
[ "$(field Version)" = "$version" ] || fail "version $(field Version), the changelog's newest is $version"
depends=$(field Depends)
for library in libc6 libsdl2-2.0-0 libgl1 libspng0; do
    [[ ", $depends," == *", $library"[\ ,]* ]] || fail "Depends does not name $library: $depends"
done
[ "$(field Recommends)" = libjs-leaflet ] || fail "Recommends is not libjs-leaflet, which the map's tiles copy"
# The raylib inside the game, by the version of the Debian source it was built from (its tarball beside).
raylib_tarball="$(dirname "$deb")/tarnel_${upstream}.orig-raylib.tar.xz"
[ -f "$raylib_tarball" ] || fail "no raylib tarball $(basename "$raylib_tarball") beside the package"
raylib_version=$(tar -xOJf "$raylib_tarball" raylib/debian/changelog | sed -n '1s/^raylib (\([^)]*\)).*/\1/p')
[ -n "$raylib_version" ] && [ "$(field Static-Built-Using)" = "raylib (= $raylib_version)" ] ||
    fail "Static-Built-Using is '$(field Static-Built-Using)', not raylib (= $raylib_version) of the raylib tarball"

dpkg-deb -x "$deb" "$work/root"
cmp -s "$work/root/usr/share/games/tarnel/tiles.png" "$root/assets/tiles.png" || fail "the packed atlas is not assets/tiles.png"

# --- The licence: LICENSE's zlib terms, word for word, in the machine-readable copyright file ---
copyright="$work/root/usr/share/doc/tarnel/copyright"
cmp -s "$copyright" "$root/debian/copyright" || fail "the packed copyright file is not debian/copyright"
head -n 1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' &&
    grep -q '^Source: .' "$copyright" && grep -qx 'License: Zlib' "$copyright" ||
    fail "the copyright file is not machine-readable with a Source: and the licence Zlib"
# The stand-alone licence paragraph (the one that starts with its License field) with its leading blanks
# and its blank-line dots taken off, against LICENSE below its copyright line.
awk 'BEGIN { RS = ""; FS = "\n" } $1 == "License: Zlib" { for (i = 2; i <= NF; i++) { line = $i; sub(/^ /, "", line); if (line == ".") line = ""; print line } }' \
    "$copyright" >"$work/copyright-licence"
tail -n +3 "$root/LICENSE" >"$work/licence"
[ -s "$work/licence" ] && cmp -s "$work/copyright-licence" "$work/licence" ||
    fail "the copyright file's Zlib text differs from LICENSE: $(diff "$work/licence" "$work/copyright-licence" || true)"
grep -q 'Copyright: 2026 The Tarnel developers' "$copyright" && head -n 1 "$root/LICENSE" | grep -q '2026 The Tarnel developers' ||
    fail "LICENSE and the copyright file do not name the same holder"

# --- The menu entry and the icons ---
entry="$work/root/usr/share/applications/tarnel.desktop"
desktop-file-validate "$entry" || fail "the menu entry is not valid"
grep -qx 'Exec=/usr/games/tarnel' "$entry" && grep -qx 'TryExec=/usr/games/tarnel' "$entry" &&
    grep -qx 'Icon=tarnel' "$entry" && grep -q '^Categories=Game;' "$entry" && grep -qx 'StartupNotify=false' "$entry" ||
    fail "the menu entry does not start and try /usr/games/tarnel, without startup notification, with the icon tarnel in the category Game: $(cat "$entry")"
for size in $icon_sizes; do
    got=$(identify -format '%m %wx%h' "$work/root/usr/share/icons/hicolor/${size}x${size}/apps/tarnel.png")
    [ "$got" = "PNG ${size}x${size}" ] || fail "the ${size}x${size} icon is $got"
done

# --- AppStream: valid, the release the changelog's newest, every binary it names in the package ---
appstreamcli validate --pedantic --no-net "$work/root/$metainfo" >"$work/validate" 2>&1 || status=$?
sed 's/^/appstream: /' "$work/validate"
[ "${status:-0}" -eq 0 ] && ! grep -qE '^[EWIP]: ' "$work/validate" || fail "appstreamcli validate --pedantic finds issues"
release_date=$(date -u -d "$(sed -n '0,/^ -- /s/^ -- .*>  //p' "$root/debian/changelog")" +%F)
grep -qF "<release version=\"$upstream\" date=\"$release_date\"/>" "$work/root/$metainfo" ||
    fail "the metainfo does not list release $upstream of $release_date: $(grep '<release' "$work/root/$metainfo")"
binaries=$(sed -n 's|.*<binary>\(.*\)</binary>.*|\1|p' "$work/root/$metainfo" | LC_ALL=C sort | tr '\n' ' ')
[ "$binaries" = "tarnel tarnel-map " ] || fail "the metainfo provides the binaries '$binaries', not tarnel and tarnel-map"
grep -qx '  <launchable type="desktop-id">tarnel.desktop</launchable>' "$work/root/$metainfo" ||
    fail "the metainfo does not launch tarnel.desktop"
# A software centre's catalogue, made from the installed tree as a distribution makes it: the component
# is in it, with its icon and its menu entry's data.
appstreamcli compose --no-net --no-color --origin=tarnel --prefix=/usr --result-root="$work/catalogue" \
    --hints-dir="$work/hints" "$work/root" >"$work/compose" 2>&1 || { cat "$work/compose" >&2; fail "appstreamcli compose failed"; }
# The report's last document lists the hints given for the tree, after the catalogue of every hint.
sed -n '/^- Unit: /,$p' "$work/hints/tarnel.hints.yaml" >"$work/hints.txt"
grep -q '^  Hints: \[\]$' "$work/hints.txt" || fail "appstreamcli compose gives hints: $(cat "$work/hints.txt")"
catalogue=$(find "$work/catalogue" -name 'tarnel.xml.gz' | head -n 1)
[ -n "$catalogue" ] || fail "appstreamcli compose wrote no catalogue: $(cat "$work/compose")"
zcat "$catalogue" >"$work/catalogue.xml"
grep -q '<id>org.example.tarnel</id>' "$work/catalogue.xml" && grep -q '<icon type="cached"' "$work/catalogue.xml" &&
    grep -q '<keyword>explore</keyword>' "$work/catalogue.xml" ||
    fail "the catalogue lacks the component, its icon or its menu entry's keywords: $(cat "$work/compose")"
echo "appstream: compose put org.example.tarnel in the catalogue with $(grep -c '<icon type="cached"' "$work/catalogue.xml") cached icons"

# --- The map: on the PATH, with its manual page, drawing with the installed atlas from any folder ---
games="$work/root/usr/games"
[ "$(PATH="$games:$PATH" command -v tarnel-map)" = "$games/tarnel-map" ] || fail "tarnel-map is not found on the PATH"
for page in tarnel tarnel-map; do
    file="$work/root/usr/share/man/man6/$page.6.gz"
    LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$file" >/dev/null 2>"$work/$page.warnings" &&
        [ ! -s "$work/$page.warnings" ] || fail "man finds faults in $page(6): $(cat "$work/$page.warnings")"
    LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$file" >"$work/$page.txt" 2>/dev/null
done
grep -q '^ *tarnel-map - ' "$work/tarnel-map.txt" || fail "the manual page tarnel-map(6) does not name tarnel-map"
sed -n '/^SEE ALSO/,$p' "$work/tarnel.txt" | grep -q 'tarnel-map(6)' || fail "tarnel(6) does not name tarnel-map(6)"
mkdir "$work/elsewhere"
draw() { (cd "$work/elsewhere" && PATH="$games:$PATH" tarnel-map --from -1,-1 --to 0,0 --threads 2 "$@"); }
draw --scale 16 -o found.png >"$work/map.out" 2>"$work/map.err" ||
    fail "tarnel-map at scale 16 from another folder failed: $(cat "$work/map.err")"
draw --scale 16 --atlas "$work/root/usr/share/games/tarnel/tiles.png" -o named.png >/dev/null 2>&1 ||
    fail "tarnel-map with the installed atlas named failed"
[ "$(identify -format '%m %wx%h' "$work/elsewhere/found.png")" = "PNG 1024x1024" ] &&
    cmp -s "$work/elsewhere/found.png" "$work/elsewhere/named.png" ||
    fail "tarnel-map at scale 16 from another folder did not draw with the installed atlas"

# --- Hardening: what dpkg-buildflags gives Debian's packages here. Bookworm's gives no control-flow
# protection (its startup files lack it, so no program here can have it); a newer one that does is
# checked for it too ---
hardening_flags=$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CFLAGS)
skip=()
[[ " $hardening_flags " == *" -fcf-protection"* ]] || skip=(--nocfprotection)
hardening-check "${skip[@]}" "$games/tarnel-map" "$work/root/usr/lib/games/tarnel/tarnel" >"$work/hardening" 2>&1 ||
    { sed 's/^/hardening: /' "$work/hardening"; fail "hardening-check ${skip[*]} fails"; }
sed 's/^/hardening: /' "$work/hardening"

# --- raylib hardened inside the game, and the licences of what it bundles, from the -dbgsym package ---
arch=$(field Architecture)
dbgsym="$(dirname "$deb")/tarnel-dbgsym_${version}_${arch}.deb"
[ -f "$dbgsym" ] || fail "no debug symbols package $(basename "$dbgsym") beside the package"
dpkg-deb -x "$dbgsym" "$work/dbgsym"
game="$work/root/usr/lib/games/tarnel/tarnel"
build_id=$(readelf -n "$game" | sed -n 's/^ *Build ID: *//p')
debug_file="$work/dbgsym/usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug"
[ -n "$build_id" ] && [ -f "$debug_file" ] || fail "the -dbgsym package holds no debug file for the game's build id '$build_id'"
bash "$root/tests/package/binary.sh" "$game" "$debug_file" "$copyright"

# --- Lintian, pedantic, on the source package, the package and its debug symbols (the .changes) ---
# Each tag allowed here has its reason:
#   initial-upload-closes-no-bugs, debian-watch-file-is-missing, no-homepage-field: the project has no
#     public home yet (and so no bug for an upload to close, no place to watch for releases);
#   unknown-field Static-Built-Using: bookworm's lintian predates the field, which dpkg knows;
#   package-does-not-install-examples: raylib's own examples, in its source, which the game does not ship;
#   spelling-error-in-binary suported: a misspelling inside raylib, which our own sources must not hold.
changes=$(ls "$(dirname "$deb")"/tarnel_"${version}"_*.changes 2>/dev/null | head -n 1)
[ -n "$changes" ] || fail "no .changes beside the package: build it with scripts/package.sh"
status=0
lintian --pedantic --display-info --fail-on none "$changes" >"$work/lintian" 2>&1 || status=$?
sed 's/^/lintian: /' "$work/lintian"
[ "$status" -eq 0 ] || fail "lintian did not run through (status $status)"
! grep -rqi 'suported' "$root/core" "$root/front" "$root/noise" "$root/tools" || fail "our own sources hold the misspelling 'suported'"
found=$(grep -E '^[A-Z]: ' "$work/lintian" |
        grep -vE '^W: tarnel: initial-upload-closes-no-bugs |^I: tarnel source: debian-watch-file-is-missing$|^P: tarnel source: no-homepage-field$|^W: tarnel(-dbgsym)?: unknown-field Static-Built-Using$|^P: tarnel source: package-does-not-install-examples \[raylib/|^I: tarnel: spelling-error-in-binary suported supported \[usr/lib/games/tarnel/tarnel\]$' || true)
[ -z "$found" ] || fail "lintian --pedantic reports: $found"
# --- Every file of the source package in the copyright file, by licensecheck ---
dsc=$(ls "$(dirname "$deb")"/tarnel_"${version}".dsc 2>/dev/null | head -n 1)
[ -n "$dsc" ] || fail "no .dsc beside the package: build it with scripts/package.sh"
dpkg-source --no-check -x "$dsc" "$work/source" >/dev/null 2>&1 || fail "dpkg-source -x $dsc failed"
bash "$root/tests/package/copyright.sh" "$work/source" "$root/debian/copyright"

# --- DEB_BUILD_OPTIONS: noopt gives dpkg-buildflags' -O0 to raylib and the game alike, whose build type
# adds no -O of its own, and nocheck leaves the tests out ---
(cd "$work/source" && DEB_BUILD_OPTIONS="noopt nocheck" debian/rules override_dh_auto_configure) >"$work/noopt.log" 2>&1 ||
    { tail -n 20 "$work/noopt.log" >&2; fail "debian/rules override_dh_auto_configure with noopt nocheck failed"; }
cached() { sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"; }
game_build=$(ls -d "$work/source"/obj-*-linux-gnu* | head -n 1)
for build in "$work/source/obj-raylib" "$game_build"; do
    [ "$(cached "$build" CMAKE_BUILD_TYPE)" = None ] || fail "$(basename "$build") has build type '$(cached "$build" CMAKE_BUILD_TYPE)', not None"
    for flags in CMAKE_C_FLAGS CMAKE_CXX_FLAGS; do
        [[ " $(cached "$build" "$flags") " == *" -O0 "* ]] && [[ " $(cached "$build" "$flags") " != *" -O2 "* ]] ||
            fail "$(basename "$build")'s $flags are not noopt's: $(cached "$build" "$flags")"
    done
done
[ "$(cached "$game_build" TARNEL_TESTS)" = OFF ] || fail "nocheck left the tests on"
echo "build options: noopt gives -O0 with build type None to raylib and the game, nocheck no tests"

echo "package: passed ($(stat -c %s "$deb") bytes, $(wc -l <"$work/expected") files, ${#run_directly[@]} scripts run by the README and docs/ executable)"
