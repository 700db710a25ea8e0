#!/usr/bin/env bash
# raylib_calls.sh: the core library calls no raylib function, and of the front end only the input
# reader (with its gamepads) and the frame loop read raylib's keyboard, gamepads and clock.
# Usage: raylib_calls.sh RAYLIB_H CORE_LIBRARY... -- FRONT_END_OBJECT...
set -euo pipefail
header=$1
shift
core=()
while [ "$1" != "--" ]; do core+=("$1"); shift; done
shift

# Every function raylib declares, one name a line.
grep -oE '^RLAPI[^(]*[ *]([A-Za-z0-9_]+)\(' "$header" | sed -E 's/.*[ *]([A-Za-z0-9_]+)\($/\1/' | sort -u >raylib.names
[ -s raylib.names ] || { echo "no raylib functions found in $header"; exit 1; }
calls_of() { nm --undefined-only --format=just-symbols "$@" 2>/dev/null | sort -u | comm -12 - raylib.names; }

status=0
called=$(calls_of "${core[@]}")
if [ -n "$called" ]; then
    echo "the core calls raylib: $(echo $called)"
    status=1
fi
for object in "$@"; do
    case "$(basename "$object")" in input_read.cpp.o | pads_raylib.cpp.o | main.cpp.o) continue ;; esac
    read_input=$(calls_of "$object" | grep -E '^(IsKey|GetKey|GetCharPressed|IsGamepad|GetGamepad|GetFrameTime|GetTime)' || true)
    if [ -n "$read_input" ]; then
        echo "$(basename "$object") reads the keyboard, a gamepad or the clock itself: $(echo $read_input)"
        status=1
    fi
done
rm -f raylib.names
[ "$status" -eq 0 ] && echo "the core calls no raylib function; only the input reader and main read keys, pads and time"
exit "$status"
