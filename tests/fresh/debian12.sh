#!/usr/bin/env bash
# debian12.sh: the README's commands as a newcomer runs them, on a Debian 12 made here from nothing but
# Debian (debootstrap --variant=minbase bookworm from the machine's mirror, Debian's own apt settings,
# then git and sudo) by a normal user with sudo rights: play.sh opens the game's window (Xvfb, xdotool),
# web.sh --build builds the page, and the page's tests pass with Debian 12's own Node and chromium.
# Needs root and debootstrap. The base system is kept as a tarball in $TARNEL_FRESH_CACHE (default
# /var/cache/tarnel-fresh) and made again when older than a week; each run starts from a fresh copy.
# Usage: debian12.sh [--full]   --full runs the whole scripts/test.sh there instead of the page's tests
set -euo pipefail
fail() { echo "FAIL: $*" >&2; exit 1; }
root=$(cd "$(dirname "$0")/../.." && pwd)
full=0
[ "${1:-}" = --full ] && full=1
[ "$(id -u)" -eq 0 ] || fail "debian12.sh needs root, to make and enter the Debian 12"
command -v debootstrap >/dev/null || fail "debootstrap is missing (apt-get install debootstrap)"

mirror=$(bash "$root/scripts/setup.sh" --mirror)
cache=${TARNEL_FRESH_CACHE:-/var/cache/tarnel-fresh}
base="$cache/bookworm-minbase.tar"
mkdir -p "$cache"
started=$SECONDS
if [ -z "$(find "$base" -mtime -7 2>/dev/null)" ]; then
    echo "debian12: debootstrap --variant=minbase bookworm from $mirror"
    made=$(mktemp -d /var/tmp/tarnel-debootstrap-XXXXXX)
    debootstrap --variant=minbase bookworm "$made" "$mirror" >"$cache/debootstrap.log" 2>&1 ||
        { rm -rf "$made"; tail -n 20 "$cache/debootstrap.log" >&2; fail "debootstrap failed"; }
    tar -C "$made" -cf "$base.new" .
    mv "$base.new" "$base"
    rm -rf "$made"
fi
system=$(mktemp -d /var/tmp/tarnel-debian12-XXXXXX)
trap 'rm -rf "$system"' EXIT
tar -C "$system" -xf "$base"
chmod 755 "$system"  # its root, which mktemp made for root alone

# Runs its arguments as root inside the Debian 12, in mount and process namespaces of their own, its
# root put in place by pivot_root rather than chroot, so that chromium's sandbox works there as on any
# Debian 12. The network, /dev and /sys are the machine's; /proc, /dev/shm and /tmp are its own.
inside() {
    unshare -m -p -f --kill-child -- bash -c '
        set -e
        r=$1; shift
        mount --make-rprivate /
        mount --bind "$r" "$r"
        mount -t proc proc "$r/proc"
        mount --rbind /dev "$r/dev"
        mount -t tmpfs -o mode=1777 tmpfs "$r/dev/shm"
        mount --rbind /sys "$r/sys"
        mount -t tmpfs -o mode=1777 tmpfs "$r/tmp"
        cp /etc/resolv.conf "$r/etc/resolv.conf"
        cd "$r"
        mkdir -p .machine
        pivot_root . .machine
        cd /
        umount -l /.machine
        rmdir /.machine
        exec env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"
    ' _ "$system" "$@"
}
# As the newcomer, with a login's environment.
as_newcomer() { inside runuser -l newcomer -c "$1"; }

echo "debian12: git, sudo and a user with sudo rights"
inside bash -c 'apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends git sudo ca-certificates >/dev/null &&
    useradd -m -s /bin/bash newcomer && echo "newcomer ALL=(ALL) NOPASSWD: ALL" >/etc/sudoers.d/newcomer' ||
    fail "git and sudo could not be installed in the Debian 12"
# The machine's name, as the installer writes it, which sudo looks up.
echo "127.0.1.1 $(hostname)" >>"$system/etc/hosts"
git clone -q "$root" "$system/home/newcomer/tarnel"
chown -R "$(stat -c %u:%g "$system/home/newcomer")" "$system/home/newcomer/tarnel"
echo "debian12: ready after $((SECONDS - started)) s"
# What the steps download and take: the packages apt keeps, and the system's size.
downloaded() { du -sm "$system/var/cache/apt/archives" | cut -f 1; }
used() { du -sm --exclude=proc --exclude=sys --exclude=dev "$system" | cut -f 1; }
before=$(downloaded) size=$(used)
measured() {
    local now_downloaded now_used
    now_downloaded=$(downloaded) now_used=$(used)
    echo "debian12: $1 downloaded $((now_downloaded - before)) MB of packages; the system grew by $((now_used - size)) MB"
    before=$now_downloaded size=$now_used
}

# play.sh, to its window: Xvfb and xdotool are the check's, installed first as any tool a tester brings.
step=$SECONDS
inside bash -c 'DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends xvfb xauth xdotool >/dev/null' ||
    fail "Xvfb and xdotool could not be installed in the Debian 12"
as_newcomer 'Xvfb :7 -screen 0 1024x768x24 -nolisten tcp >/tmp/xvfb.log 2>&1 &
    export DISPLAY=:7
    cd tarnel && ./scripts/play.sh >/tmp/play.log 2>&1 &
    play=$!
    while kill -0 "$play" 2>/dev/null; do
        if xdotool search --name "^Tarnel" >/dev/null 2>&1; then echo "debian12: play.sh opened the window"; exit 0; fi
        sleep 1
    done
    tail -n 30 /tmp/play.log >&2; exit 1' || fail "play.sh did not open the game's window in the Debian 12"
echo "debian12: play.sh to the window in $((SECONDS - step)) s"
measured "Xvfb, xdotool and play.sh"

step=$SECONDS
as_newcomer 'cd tarnel && ./scripts/web.sh --build' || fail "web.sh --build failed in the Debian 12"
echo "debian12: web.sh --build in $((SECONDS - step)) s"
measured "web.sh --build"

step=$SECONDS
if [ "$full" -eq 1 ]; then
    as_newcomer 'cd tarnel && ./scripts/test.sh' || fail "scripts/test.sh failed in the Debian 12"
    echo "debian12: scripts/test.sh passed in $((SECONDS - step)) s"
else
    # Debian 12's own Node, from its nodejs package, runs them.
    as_newcomer 'cd tarnel && bash scripts/setup.sh test && dpkg -S "$(command -v node)" | grep -q "^nodejs:" &&
        node --version && cmake --preset test >/dev/null &&
        cmake --build --preset test -j"$(nproc)" >/tmp/build.log &&
        ctest --test-dir build/test -L "^(web|browser)$" -j4 --output-on-failure' ||
        fail "the page's tests failed in the Debian 12, with its Node $(as_newcomer 'node --version' 2>/dev/null)"
    echo "debian12: the page's tests passed with Debian 12's Node in $((SECONDS - step)) s"
fi
measured "the tests"
echo "debian12: passed in $((SECONDS - started)) s"
