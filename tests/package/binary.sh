#!/usr/bin/env bash
# binary.sh: what the packaged game holds, read from its code and its -dbgsym debug file. raylib's
# functions in it were built with Debian's hardening (some call the stack protector's __stack_chk_fail,
# some the fortified __*_chk functions), as the game's own are; and every library that raylib bundles
# and that has code in the game (a source file under raylib/src/external/ that the debug information
# names) has a Files paragraph of its own in the copyright file, with its licence.
# Usage: binary.sh GAME DEBUG_FILE COPYRIGHT
set -euo pipefail
fail() { echo "FAIL: $*" >&2; exit 1; }
[ $# -eq 3 ] || fail "usage: binary.sh GAME DEBUG_FILE COPYRIGHT"
game=$1 debug=$2 copyright=$3
for tool in nm addr2line objdump perl; do
    command -v "$tool" >/dev/null || fail "$tool is missing: scripts/setup.sh installs it"
done
work=$(mktemp -d "${TMPDIR:-/tmp}/tarnel-binary-XXXXXX")
trap 'rm -rf "$work"' EXIT

# Every function: start, size and name from the debug file's symbol table, its source file from the
# line table: "START SIZE SOURCE NAME", the source as the source package names it (raylib/src/..., core/...).
nm -S --defined-only "$debug" | awk 'NF == 4 && $3 ~ /^[tT]$/ { print $1, $2, $4 }' | LC_ALL=C sort -u >"$work/symbols"
[ -s "$work/symbols" ] || fail "the debug file $debug names no function"
cut -d ' ' -f 1 "$work/symbols" | addr2line -e "$debug" | sed 's/:[0-9?]*\( (discriminator [0-9]*)\)\?$//' |
    sed -E 's,^.*/(raylib/src/),\1,; s,^(\./)?obj-[^/]*/(\./)?,,' >"$work/sources"
paste -d ' ' <(cut -d ' ' -f 1,2 "$work/symbols") "$work/sources" <(cut -d ' ' -f 3 "$work/symbols") >"$work/functions"

# The calls in the game's code, each as "CALLER_ADDRESS CALLEE".
objdump -d --no-show-raw-insn "$game" |
    sed -n 's/^ *\([0-9a-f]*\):.*call .*<\(__stack_chk_fail\|__[a-z0-9_]*_chk\)@plt>.*/\1 \2/p' >"$work/calls"
[ -s "$work/calls" ] || fail "objdump finds no call to a checking function in $game at all"

# For each function, the calls inside it: "SOURCE NAME PROTECTED FORTIFIED".
perl -e '
    my @f;
    open(my $fn, "<", $ARGV[0]) or die;
    while (<$fn>) { my ($s, $n, $src, $name) = split; push @f, [hex($s), hex($s) + hex($n), $src, $name, 0, 0]; }
    @f = sort { $a->[0] <=> $b->[0] } @f;
    open(my $c, "<", $ARGV[1]) or die;
    while (<$c>) {
        my ($at, $callee) = split; $at = hex($at);
        my ($lo, $hi) = (0, $#f);
        while ($lo < $hi) { my $mid = int(($lo + $hi + 1) / 2); if ($f[$mid][0] <= $at) { $lo = $mid } else { $hi = $mid - 1 } }
        next unless $f[$lo][0] <= $at && $at < $f[$lo][1];
        if ($callee eq "__stack_chk_fail") { $f[$lo][4] = 1 } else { $f[$lo][5]++ }
    }
    print "$_->[2] $_->[3] $_->[4] $_->[5]\n" for @f;
' "$work/functions" "$work/calls" >"$work/checked"

# --- Hardening: raylib's objects as the game's own ---
summary() {
    awk -v pattern="$1" '$1 ~ pattern { n++; p += $3; f += $4 } END { printf "%d %d %d\n", n, p, f }' "$work/checked"
}
read -r raylib_functions raylib_protected raylib_fortified < <(summary '^raylib/')
read -r own_functions own_protected own_fortified < <(summary '^(core|front|noise)/')
echo "hardening: raylib's functions in the game: $raylib_functions, $raylib_protected of them stack-protected, $raylib_fortified fortified calls"
echo "hardening: the game's own functions: $own_functions, $own_protected of them stack-protected, $own_fortified fortified calls"
[ "$raylib_functions" -gt 0 ] || fail "the debug information attributes no function of the game to raylib/src"
[ "$raylib_protected" -gt 0 ] || fail "none of raylib's $raylib_functions functions in the game uses the stack protector"
[ "$raylib_fortified" -gt 0 ] || fail "none of raylib's functions in the game calls a fortified function"
[ "$own_protected" -gt 0 ] || fail "none of the game's own $own_functions functions uses the stack protector"

# --- Licences: each bundled library with code in the game has a Files paragraph of its own ---
awk '$1 ~ /^raylib\/src\/external\// { print $1 }' "$work/checked" | LC_ALL=C sort -u >"$work/bundled"
[ -s "$work/bundled" ] || fail "no code of the game comes from raylib/src/external, so the licence check would see nothing"
# "PATTERN<tab>LICENCE" for every file pattern of every Files paragraph, in their order.
awk -f "$(dirname "${BASH_SOURCE[0]}")/copyright_paragraphs.awk" "$copyright" >"$work/paragraphs"
while IFS= read -r file; do
    # The last paragraph whose pattern matches decides, as the copyright format says.
    licence="" named=""
    while IFS=$'\t' read -r pattern this; do
        # shellcheck disable=SC2053
        if [[ $file == $pattern ]]; then licence=$this named=$pattern; fi
    done <"$work/paragraphs"
    [ -n "$licence" ] && [ "$named" != "*" ] && [ "$named" != "raylib/*" ] ||
        fail "the game holds code of $file, which the copyright file does not name in a Files paragraph of its own"
    echo "licence: $file ($(awk -v f="$file" '$1 == f' "$work/checked" | wc -l) functions): $licence"
done <"$work/bundled"
