#!/usr/bin/env bash
# install.sh: the game installed with `cmake --install` into a temporary prefix with a blank in its
# name, started by its launcher as a player starts it: from a directory of no concern, with a home of
# its own. The world appears under the home, a second start keeps it, Escape ends the game with status
# 0, and nothing is written beside the installed files. Then a moved copy of the tree, with a stand-in
# for the game, shows where the launcher runs the game, what it passes back and how it refuses; and the
# installed tarnel-map, started from a folder of no concern, in either tree and through a link, draws
# with its own tree's atlas.
# Usage: install.sh BUILD_DIR CMAKE
set -euo pipefail
source "$(dirname "$0")/lib.sh"
build=$(realpath "$1")
cmake_command=$2

need desktop-file-validate desktop-file-utils

prefix="$work/installed games"
"$cmake_command" --install "$build" --prefix "$prefix" >"$work/install.log" ||
    fail "cmake --install failed: $(tail -n 5 "$work/install.log")"
launcher="$prefix/games/tarnel"
for file in games/tarnel games/tarnel-map lib/games/tarnel/tarnel share/games/tarnel/tiles.png \
            share/applications/tarnel.desktop share/metainfo/org.example.tarnel.metainfo.xml \
            share/icons/hicolor/48x48/apps/tarnel.png share/man/man6/tarnel.6.gz share/man/man6/tarnel-map.6.gz; do
    [ -f "$prefix/$file" ] || fail "$file was not installed"
done
entry="$prefix/share/applications/tarnel.desktop"
desktop-file-validate "$entry" || fail "the menu entry is not valid"
grep -qxF "Exec=\"$launcher\"" "$entry" && grep -qxF "TryExec=$launcher" "$entry" ||
    fail "the menu entry does not start and try $launcher: $(grep Exec "$entry")"

# Kind, mode, size, time and name of everything under $1.
snapshot() { find "$1" -printf '%y %m %s %T@ %P\n' | LC_ALL=C sort; }
installed_before=$(snapshot "$prefix")

home="$work/home"
mkdir "$home"
game_dir="$home/.local/share/tarnel"
chunks="$game_dir/data/worlds/test_world/chunks"

# Starts the installed launcher from the directory $1, with stdout and stderr in $work/out.txt and
# $work/err.txt.
launch() {
    (cd "$1" && exec env -u XDG_DATA_HOME HOME="$home" ASAN_OPTIONS=detect_leaks=0 "$launcher" \
        >"$work/out.txt" 2>"$work/err.txt") &
    game_pid=$!
    wait_for_window "$work/err.txt"
}

# With its atlas the game draws the world; without it the window stays black below the overlay.
world_drawn() {
    screenshot "$work/shot.png" 2>/dev/null &&
        [ "$(convert "$work/shot.png" -crop 1280x600+0+120 -format '%[fx:maxima]' info:)" != 0 ]
}

start_xvfb

# --- First start: a new world in the home directory ---
mkdir "$work/elsewhere"
launch "$work/elsewhere"
wait_for 60 test -s "$chunks/0_0.chunk" || fail "no world under $chunks; stderr: $(tail -n 5 "$work/err.txt")"
wait_for 30 world_drawn || fail "the world is not drawn, so the atlas was not found; stderr: $(cat "$work/err.txt")"
[ "$(readlink -f "$game_dir/assets/tiles.png")" = "$(readlink -f "$prefix/share/games/tarnel/tiles.png")" ] ||
    fail "assets/tiles.png in the game's directory is not the installed atlas"
press Escape
expect_exit_zero "$work"
[ -z "$(ls -A "$work/elsewhere")" ] || fail "files were written where the game was started: $(ls -A "$work/elsewhere")"
first_chunk=$(stat -c '%i %Y %s' "$chunks/0_0.chunk")

# --- Second start, from another directory: the same world, its chunk read and not made again ---
mkdir "$work/elsewhere too"
launch "$work/elsewhere too"
wait_for 30 world_drawn || fail "the world is not drawn at the second start"
press Escape
expect_exit_zero "$work"
[ "$(stat -c '%i %Y %s' "$chunks/0_0.chunk")" = "$first_chunk" ] || fail "the second start made chunk 0_0 again"
[ "$(find "$home" -type d -name chunks | wc -l)" -eq 1 ] || fail "a second world was made: $(find "$home" -type d -name chunks)"
[ -z "$(ls -A "$work/elsewhere too")" ] || fail "files were written where the game was started the second time"
[ "$(snapshot "$prefix")" = "$installed_before" ] ||
    fail "files beside the installation changed: $(diff <(echo "$installed_before") <(snapshot "$prefix"))"

# --- A moved copy of the tree, whose game stands in: tells where it runs and ends with status 7 ---
moved="$work/moved tree"
cp -a "$prefix" "$moved"
cat >"$moved/lib/games/tarnel/tarnel" <<'EOF'
#!/bin/sh
echo "$(pwd -P) $#" >"$STAND_IN_LOG"
exit 7
EOF
moved_atlas=$(readlink -f "$moved/share/games/tarnel/tiles.png")
mkdir "$work/bin" "$work/h2"
ln -s "$moved/games/tarnel" "$work/bin/tarnel"
touch "$work/a file"
mkdir -p "$work/h3/.local/share/tarnel/assets"
echo "the player's own atlas" >"$work/h3/.local/share/tarnel/assets/tiles.png"
moved_before=$(snapshot "$moved")

# Runs a launcher with nothing in its environment but PATH, the stand-in's log and the assignments
# given, then checks its status, the directory the stand-in ran in ("-" for "it did not run") and, on
# a refusal, that stderr holds one line that names the launcher.
stand_in_case() {
    local want_status=$1 want_dir=$2 launcher_path=$3; shift 3
    local status=0
    rm -f "$work/stand-in.log"
    (cd "$work/elsewhere" && env -i PATH="$PATH" STAND_IN_LOG="$work/stand-in.log" "$@" "$launcher_path") \
        >/dev/null 2>"$work/stand-in.err" || status=$?
    local what="launcher with ${*:-an empty environment}"
    [ "$status" -eq "$want_status" ] || fail "$what: status $status, expected $want_status; stderr: $(cat "$work/stand-in.err")"
    if [ "$want_dir" = - ]; then
        [ ! -e "$work/stand-in.log" ] || fail "$what: the game ran"
        [ "$(wc -l <"$work/stand-in.err")" -eq 1 ] && grep -q '^tarnel: ' "$work/stand-in.err" ||
            fail "$what: stderr is not one line from the launcher: $(cat "$work/stand-in.err")"
    else
        [ "$(cat "$work/stand-in.log")" = "$(cd "$want_dir" && pwd -P) 0" ] ||
            fail "$what: the game ran as '$(cat "$work/stand-in.log")', expected in $want_dir without arguments"
    fi
}

stand_in_case 7 "$work/h2/.local/share/tarnel" "$moved/games/tarnel" HOME="$work/h2"
[ -L "$work/h2/.local/share/tarnel/assets/tiles.png" ] && [ "$(readlink "$work/h2/.local/share/tarnel/assets/tiles.png")" = "$moved_atlas" ] ||
    fail "the atlas link does not lead into the moved tree"
stand_in_case 7 "$work/xdg/tarnel" "$moved/games/tarnel" HOME="$work/h2" XDG_DATA_HOME="$work/xdg"
[ -L "$work/xdg/tarnel/assets/tiles.png" ] || fail "no atlas link under XDG_DATA_HOME"
stand_in_case 7 "$work/h2/.local/share/tarnel" "$moved/games/tarnel" HOME="$work/h2" XDG_DATA_HOME=relative/data
stand_in_case 7 "$work/h2/.local/share/tarnel" "$work/bin/tarnel" HOME="$work/h2"
stand_in_case 7 "$game_dir" "$moved/games/tarnel" HOME="$home"
[ "$(readlink "$game_dir/assets/tiles.png")" = "$moved_atlas" ] || fail "the atlas link was not moved to the tree started"
stand_in_case 7 "$work/h3/.local/share/tarnel" "$moved/games/tarnel" HOME="$work/h3"
[ "$(cat "$work/h3/.local/share/tarnel/assets/tiles.png")" = "the player's own atlas" ] ||
    fail "the player's own atlas was replaced"
stand_in_case 1 - "$moved/games/tarnel"
stand_in_case 1 - "$moved/games/tarnel" HOME=relative/home
stand_in_case 1 - "$moved/games/tarnel" HOME="$work/a file"
[ -f "$work/a file" ] || fail "the file in the way was removed"
[ -z "$(ls -A "$work/elsewhere")" ] || fail "the launcher wrote where it was started: $(ls -A "$work/elsewhere")"
[ "$(snapshot "$moved")" = "$moved_before" ] || fail "files beside the moved installation changed"

# --- The map, in the installed tree and in the moved one, started directly and through a link on the
# PATH: at scale 16 from a folder without an atlas, it draws as with its own tree's atlas named ---
mkdir "$work/map folder"
map_case() {
    local map=$1 atlas=$2
    rm -f "$work/map folder/"*.png
    (cd "$work/map folder" && ASAN_OPTIONS=detect_leaks=0 "$map" --from 0,0 --to 1,0 --scale 16 -o found.png \
        >/dev/null 2>"$work/map.err") || fail "$map at scale 16 failed: $(cat "$work/map.err")"
    (cd "$work/map folder" && ASAN_OPTIONS=detect_leaks=0 "$map" --from 0,0 --to 1,0 --scale 16 --atlas "$atlas" \
        -o named.png >/dev/null 2>"$work/map.err") || fail "$map with --atlas $atlas failed: $(cat "$work/map.err")"
    cmp -s "$work/map folder/found.png" "$work/map folder/named.png" || fail "$map did not draw with $atlas"
}
map_case "$prefix/games/tarnel-map" "$prefix/share/games/tarnel/tiles.png"
# The moved tree's atlas a different picture, so that only it gives the same map.
convert "$moved_atlas" -negate "PNG32:$moved_atlas"
map_case "$moved/games/tarnel-map" "$moved_atlas"
ln -s "$moved/games/tarnel-map" "$work/bin/tarnel-map"
map_case "$work/bin/tarnel-map" "$moved_atlas"
cmp -s "$moved_atlas" "$prefix/share/games/tarnel/tiles.png" && fail "the moved atlas was not changed"

# --help (and -h) is the game's usage on standard output and status 0, and makes nothing; a bad option
# is one line of the game's on standard error and status 2, and starts no world.
while read -r expected stream args; do
    status=0
    # shellcheck disable=SC2086
    env -i PATH="$PATH" HOME="$work/h4" ASAN_OPTIONS=detect_leaks=0 "$launcher" $args \
        >"$work/h4.out" 2>"$work/h4.err" </dev/null || status=$?
    other=err
    [ "$stream" = err ] && other=out
    if [ "$stream" = out ]; then
        grep -q '^Usage: tarnel' "$work/h4.out" && [ ! -e "$work/h4" ]
    else
        [ "$(wc -l <"$work/h4.err")" -eq 1 ] && grep -q '^tarnel: ' "$work/h4.err" && [ ! -e "$work/h4/.local/share/tarnel/data" ]
    fi && [ "$status" -eq "$expected" ] && [ ! -s "$work/h4.$other" ] ||
        fail "tarnel $args: status $status (expected $expected), stdout: $(cat "$work/h4.out"), stderr: $(cat "$work/h4.err")"
done <<'CASES'
0 out --help
0 out -h
2 err --world
2 err --help extra
2 err -
2 err --seed 1.5
CASES
echo "install: passed"
