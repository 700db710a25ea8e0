#!/bin/bash
# power_cut.sh: records a walk of the game in two runs (one ended as a kill ends it, with changes only
# in the journal; one that replays them, compacts the journal and ends as at Escape), then checks every
# state a power cut may leave at each point of it.
# usage: power_cut.sh WALK CHECK RECORDER [options of CHECK], e.g. --most 1500 (without it, every state)
set -euo pipefail
walk=$1 check=$2 recorder=$3
shift 3
work=$(mktemp -d)
# Each state is written out and read back once: in memory when the machine has a place for it.
scratch=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
trap 'rm -rf "$work" "$scratch"' EXIT
# The folder of worlds is there already, as after any earlier game: the run starts with a new world.
mkdir -p "$work/root/data/worlds"
# The walk holds back the saves of chunk files, never the journal's flushes: its changes pile up in the
# journal while their chunks wait.
for part in first second; do
    if ! (cd "$work/root" && exec env ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0 \
        TARNEL_RECORD_LOG="$work/log" TARNEL_RECORD_ROOT="$work/root" \
        TARNEL_RECORD_GATE="$work/gate" TARNEL_RECORD_HELD=/chunks \
        LD_PRELOAD="$recorder" "$walk" "$part" "$work/gate" "$work/trees" >"$work/$part.out" 2>"$work/$part.err"); then
        echo "the walk's $part part failed:"
        cat "$work/$part.err"
        exit 1
    fi
done
echo "the walk printed:"
cat "$work/first.out" "$work/second.out" | grep -v '^Collected ' || true
echo "and $(cat "$work/first.out" "$work/second.out" | grep -c '^Collected ') collection lines"
"$check" "$work/log" "$work/trees" "$scratch/state" "$@"
