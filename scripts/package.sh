#!/usr/bin/env bash
# package.sh: installs what is missing, makes the Debian source package and builds it as Debian builds
# one, with dpkg-buildpackage -us -uc and without the network (unshare -n), into build/package/:
#   tarnel_VERSION.orig.tar.xz         the files git tracks in this tree
#   tarnel_VERSION.orig-raylib.tar.xz  the raylib source scripts/raylib.pin names, built inside the package
#   tarnel_VERSION-REV.dsc, .debian.tar.xz, .changes, .buildinfo, and the binary packages
#   tarnel_VERSION-REV_ARCH.deb and tarnel-dbgsym_VERSION-REV_ARCH.deb
# raylib's source comes from setup's cache; its tarball is made once per pinned version in
# build/raylib-orig/. Times in the tarballs and the package are the last commit's (SOURCE_DATE_EPOCH), so that one commit gives the same .deb bytes every time.
# Install the package with
#   sudo apt install ./build/package/tarnel_*.deb
# Usage: package.sh [--source OUT]   --source makes only the source package (.dsc and tarballs) in OUT
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh package

version=$(dpkg-parsechangelog -l debian/changelog -S Version)
upstream=${version%-*}
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
out=build/package
source_only=0
if [ "${1:-}" = --source ]; then
    [ $# -eq 2 ] || { echo "usage: package.sh [--source OUT]" >&2; exit 2; }
    source_only=1
    out=$2
fi
cache=build/raylib-orig

# Reproducible tarballs: names sorted, one owner, the given time, modes without the umask's say.
tar_reproducibly() {
    tar --sort=name --mtime="@$1" --owner=0 --group=0 --numeric-owner --mode='u+rw,go=rX' --format=gnu "${@:2}"
}

# Debian's raylib source with its Debian changelog and copyright, as the component tarball: raylib/ in
# the source package. The changelog gives the version that Static-Built-Using names.
raylib_version=$(awk '$1 == "version" { print $2 }' scripts/raylib.pin)
raylib_tarball="$cache/raylib-$raylib_version.tar.xz"
if [ ! -s "$raylib_tarball" ]; then
    rm -rf "$cache"
    mkdir -p "$cache"
    src=$(bash scripts/setup.sh --raylib-source "$root/$cache/fetch")
    keep="$cache/raylib"
    mkdir -p "$keep/debian"
    (cd "$src" && find . -mindepth 1 -maxdepth 1 ! -name debian ! -name .pc -exec cp -a {} "$root/$keep/" \;)
    cp "$src/debian/changelog" "$src/debian/copyright" "$keep/debian/"
    raylib_epoch=$(dpkg-parsechangelog -l "$keep/debian/changelog" -S Timestamp)
    tar_reproducibly "$raylib_epoch" -C "$cache" -cf - raylib | xz -9 -T1 >"$raylib_tarball.new"
    mv "$raylib_tarball.new" "$raylib_tarball"
    rm -rf "$cache/fetch" "$keep"
fi

rm -rf "$out"
mkdir -p "$out"
cp "$raylib_tarball" "$out/tarnel_$upstream.orig-raylib.tar.xz"
# What git tracks, as it lies in the tree: a commit gives the same tarball, and a change not yet committed
# is built too. debian/ goes into the .debian.tar.xz alone, as in any Debian source package.
git ls-files -z | while IFS= read -r -d '' file; do
    [ -e "$file" ] && [ "${file#debian/}" = "$file" ] && printf '%s\0' "$file"
done |
    tar_reproducibly "$SOURCE_DATE_EPOCH" --null -T - --transform "s,^,tarnel-$upstream/," -cf - |
    xz -9 -T1 >"$out/tarnel_$upstream.orig.tar.xz"

tree="$out/tarnel-$upstream"
mkdir "$tree" "$tree/raylib"
tar -xf "$out/tarnel_$upstream.orig.tar.xz" -C "$out"
tar -xf "$out/tarnel_$upstream.orig-raylib.tar.xz" -C "$tree/raylib" --strip-components=1
cp -a debian "$tree/"
# The modes of a checkout under umask 022, whatever this one's, and the commit's time, whenever the
# files were checked out: both go into the .debian.tar.xz.
chmod -R u+rw,go=rX "$tree"
find "$tree" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
if [ "$source_only" -eq 1 ]; then
    (cd "$out" && dpkg-source -b "tarnel-$upstream") >"$out/source.log" 2>&1 ||
        { cat "$out/source.log" >&2; echo "package: dpkg-source -b failed" >&2; exit 1; }
    rm -rf "$tree"
    echo "package: $(cd "$out" && ls ./*.dsc | sed 's|^\./||')"
    exit 0
fi
# Without a network, as Debian's builders build: root takes a network namespace of its own, anyone else
# a user namespace first where the kernel grants one, as the same user without any privilege, so that
# the build-time tests see the files' modes as that user does.
offline=(unshare -n)
if [ "$(id -u)" -ne 0 ]; then
    offline=(unshare --map-current-user -n)
    if ! unshare --map-current-user -n true 2>/dev/null; then
        echo "package: building with the network at hand: without root, this kernel gives no user namespace to leave it out"
        offline=()
    fi
fi
(cd "$tree" && "${offline[@]}" dpkg-buildpackage -us -uc -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}") >"$out/build.log" 2>&1 ||
    { tail -n 40 "$out/build.log" >&2; echo "package: dpkg-buildpackage failed, see $out/build.log" >&2; exit 1; }
rm -rf "$tree"
echo "package: $(cd "$out" && ls ./*.deb ./*.dsc | sed 's|^\./||' | tr '\n' ' ')"
