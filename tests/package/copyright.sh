#!/usr/bin/env bash
# copyright.sh: the copyright file describes every file of the source package: for each file in which
# Debian's licensecheck finds a licence, the Files paragraph that governs it (the last whose pattern
# matches) names that licence, and no file is left to the project's own paragraph with another one.
# Usage: copyright.sh SOURCE_TREE COPYRIGHT   (the tree unpacked from the .dsc)
set -euo pipefail
fail() { echo "FAIL: $*" >&2; exit 1; }
[ $# -eq 2 ] && [ -d "$1" ] && [ -f "$2" ] || fail "usage: copyright.sh SOURCE_TREE COPYRIGHT"
tree=$1 copyright=$2
command -v licensecheck >/dev/null || fail "licensecheck is missing: scripts/setup.sh installs it"
work=$(mktemp -d "${TMPDIR:-/tmp}/tarnel-copyright-XXXXXX")
trap 'rm -rf "$work"' EXIT

# "PATTERN<tab>LICENSE" for every file pattern of every Files paragraph, in their order.
awk -f "$(dirname "${BASH_SOURCE[0]}")/copyright_paragraphs.awk" "$copyright" >"$work/paragraphs"
[ -s "$work/paragraphs" ] || fail "$copyright has no Files paragraph"

# licensecheck's names, as the copyright file's short names may spell them.
spelled() {
    case $1 in
        zlib) echo 'zlib' ;;
        mit) echo 'expat|mit' ;;
        mit-0) echo 'mit-0' ;;
        unlicense) echo 'unlicense|public-domain' ;;
        wtfpl) echo 'wtfpl' ;;
        isc) echo 'isc' ;;
        apache) echo 'apache' ;;
        kevlin) echo 'kevlin-henney' ;;
    esac
}

(cd "$tree" && licensecheck -r -c '.*' -m .) >"$work/found"
[ "$(wc -l <"$work/found")" -gt 100 ] || fail "licensecheck looked at only $(wc -l <"$work/found") files of $tree"
checked=0
while IFS=$'\t' read -r file found; do
    file=${file#./}
    licence="" named=""
    while IFS=$'\t' read -r pattern this; do
        # shellcheck disable=SC2053
        if [[ $file == $pattern ]]; then licence=$this named=$pattern; fi
    done <"$work/paragraphs"
    [ -n "$named" ] || fail "$file is in no Files paragraph"
    lower=${found,,}
    for name in zlib mit-0 mit unlicense wtfpl isc apache kevlin; do
        case $name in
            mit) [[ $lower == *"mit license"* ]] || continue ;;
            mit-0) [[ $lower == *"mit no attribution"* ]] || continue ;;
            unlicense) [[ $lower == *"the unlicense"* ]] || continue ;;
            wtfpl) [[ $lower == *"do what the fuck"* ]] || continue ;;
            kevlin) [[ $lower == *"kevlin henney"* ]] || continue ;;
            *) [[ $lower == *"$name"* ]] || continue ;;
        esac
        [[ ${licence,,} =~ (^|[^a-z0-9-])($(spelled "$name"))([^a-z0-9-]|$) ]] ||
            fail "$file is under '$found' by licensecheck, but its paragraph ($named) says '$licence'"
        checked=$((checked + 1))
    done
# A copyright file names the licences of others, not its own.
done < <(grep -v $'\t''UNKNOWN$' "$work/found" | grep -Ev '^\./(raylib/)?debian/copyright'$'\t')
[ "$checked" -gt 0 ] || fail "licensecheck named no licence in $tree, so nothing was checked"
echo "copyright: $checked licences that licensecheck finds, each named by its file's paragraph"
