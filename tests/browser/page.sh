#!/usr/bin/env bash
# page.sh: the game's page in headless chromium against the desktop game under Xvfb.
#   page.sh first-frame GAME PAGE_DIR          the page's first frame equals the desktop's, pixel for
#                                             pixel, outside the frame counter
#   page.sh world GAME WRITE_CHUNK PAGE_DIR    every kind of bad archive refused; a desktop world loaded
#                                             into the page, a tree collected there and still gone
#                                             after a reload, new land walked into; the
#                                             downloaded archive byte for byte the desktop's
#                                             after the same, and played by it
#   page.sh second-tab PAGE_DIR                a second tab waits, and takes over when the first closes
#   page.sh keys|lasting|storage|ahead WRITE_CHUNK PAGE_DIR
#                                             keys let go as the page loses them; a collected tree
#                                             outlasts any end of the page at its line; storage
#                                             trouble said and recovered from; stored chunks read
#                                             as the player nears them (page.mjs says more)
#   page.sh worlds REFERENCE_CHUNKS PAGE_DIR  worlds made, refused, switched, deleted and loaded (page.mjs
#                                             says more); the archive of a world of seed -42 holds
#                                             that seed's chunk files, as an independent generator makes them
#   page.sh size PAGE_DIR                      what the page downloads stays within 432,000 bytes
#   page.sh screens PAGE_DIR                   a 2560x1440 window shows the 1280x720 frame at twice the
#                                             scale, pixel for pixel outside the frame counter; phones
#                                             and tablets get sharp pixels, readable text, targets for
#                                             fingers, and a walk pad a thumb rolls on (screens.mjs;
#                                             its pictures copied to $TARNEL_SCREEN_PICTURES if set)
#   page.sh controls PAGE_DIR                  the same walk by keyboard, by gamepad and by touch ends
#                                             in the same frame, pixel for pixel outside the frame
#                                             counter; a phone's screen shows the pads and plays
#                                             (its picture copied to $TARNEL_PHONE_PICTURE if set)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
command=$1
shift

page() { node "$here/page.mjs" "$@"; }

# The frame counter's corner, blacked out: the counter differs from frame to frame.
masked() { convert "$1" -fill black -draw 'rectangle 0,0,119,24' "$2"; }
differing_pixels() { compare -metric AE "$1" "$2" null: 2>&1 || true; }

# A desktop world of plain grass to the right, a tree north of the start, as an archive made by tar.
prepare_archive() {
    local write_chunk=$1 prepared=$2
    mkdir -p "$prepared/data/worlds/test_world/chunks"
    "$write_chunk" "$prepared/data/worlds/test_world" 0 0
    "$write_chunk" "$prepared/data/worlds/test_world" 1 0
    "$write_chunk" "$prepared/data/worlds/test_world" 0 -1 0 31
    tar -C "$prepared" -cf "$prepared.tar" data/worlds/test_world/chunks
}

case $command in
second-tab)
    page second-tab "$(realpath "$1")"
    exit 0
    ;;
worlds)
    reference_chunks=$(realpath "$1")
    page_dir=$(realpath "$2")
    work=$(mktemp -d "${TMPDIR:-/tmp}/tarnel-page-XXXXXX")
    trap 'rm -rf "$work"' EXIT
    page worlds "$page_dir" "$work"
    # The page's archive of w is a desktop world of the seed -42: its file says so, its chunks are those.
    mkdir "$work/w"
    tar -C "$work/w" -xf "$work/download/tarnel-w.tar"
    grep -qx 'seed -42' "$work/w/data/worlds/w/world.txt" \
        || { echo "FAIL: w's world file: $(cat "$work/w/data/worlds/w/world.txt")" >&2; exit 1; }
    [ -f "$work/w/data/worlds/w/chunks/0_0.chunk" ] || { echo "FAIL: w's archive holds no chunk 0_0" >&2; exit 1; }
    compared=$("$reference_chunks" "$work/w/data/worlds/w" -42) \
        || { echo "FAIL: w's chunk files are not those of seed -42: $compared" >&2; exit 1; }
    echo "worlds: w's archive holds its world file and chunk files of seed -42 ($compared)"
    exit 0
    ;;
keys | lasting | storage | ahead)
    write_chunk=$(realpath "$1")
    page_dir=$(realpath "$2")
    work=$(mktemp -d "${TMPDIR:-/tmp}/tarnel-page-XXXXXX")
    trap 'rm -rf "$work"' EXIT
    prepare_archive "$write_chunk" "$work/prepared"
    if [ "$command" = keys ]; then
        page keys "$page_dir" "$work/prepared.tar"
    elif [ "$command" = ahead ]; then
        # A road of plain grass from the start to chunk 5, which no generated chunk is.
        road="$work/road/data/worlds/test_world"
        mkdir -p "$road/chunks"
        for x in 0 1 2 3 4 5; do "$write_chunk" "$road" "$x" 0; done
        tar -C "$work/road" -cf "$work/road.tar" data/worlds/test_world/chunks
        page ahead "$page_dir" "$work/road.tar"
    else
        page "$command" "$page_dir" "$work" "$work/prepared.tar"
    fi
    exit 0
    ;;
esac

if [ "$command" = screens ]; then
    page_dir=$(realpath "$1")
    pictures=$(mktemp -d "${TMPDIR:-/tmp}/tarnel-screens-XXXXXX")
    trap 'rm -rf "$pictures"' EXIT
    node "$here/screens.mjs" "$page_dir" "$pictures"
    size=$(identify -format '%wx%h' "$pictures/large.png")
    [ "$size" = 2560x1440 ] || { echo "FAIL: the 2560x1440 window's frame is $size" >&2; exit 1; }
    convert "$pictures/large.png" -sample 1280x720 "$pictures/sampled.png"
    masked "$pictures/small.png" "$pictures/small-masked.png"
    masked "$pictures/sampled.png" "$pictures/sampled-masked.png"
    count=$(differing_pixels "$pictures/small-masked.png" "$pictures/sampled-masked.png")
    if [ "$count" != 0 ]; then
        keep=${TARNEL_KEEP_PICTURES:-/tmp}
        cp "$pictures/small.png" "$pictures/large.png" "$keep/"
        echo "FAIL: the 2560x1440 frame sampled by 2 differs from the 1280x720 one in $count pixels (kept in $keep)" >&2
        exit 1
    fi
    [ -z "${TARNEL_SCREEN_PICTURES:-}" ] || cp "$pictures"/page-*.png "$TARNEL_SCREEN_PICTURES/"
    echo "screens: the 2560x1440 frame is the 1280x720 one at twice the scale; every screen plays"
    exit 0
fi

if [ "$command" = controls ]; then
    page_dir=$(realpath "$1")
    pictures=$(mktemp -d "${TMPDIR:-/tmp}/tarnel-controls-XXXXXX")
    trap 'rm -rf "$pictures"' EXIT
    node "$here/controls.mjs" "$page_dir" "$pictures"
    masked "$pictures/keyboard.png" "$pictures/keyboard-masked.png"
    for device in gamepad touch; do
        masked "$pictures/$device.png" "$pictures/$device-masked.png"
        count=$(differing_pixels "$pictures/keyboard-masked.png" "$pictures/$device-masked.png")
        if [ "$count" != 0 ]; then
            keep=${TARNEL_KEEP_PICTURES:-/tmp}
            cp "$pictures/keyboard.png" "$pictures/$device.png" "$keep/"
            echo "FAIL: the walk by $device ends in a frame that differs from the keyboard's in $count pixels (both kept in $keep)" >&2
            exit 1
        fi
    done
    [ -z "${TARNEL_PHONE_PICTURE:-}" ] || cp "$pictures/phone.png" "$TARNEL_PHONE_PICTURE"
    echo "controls: keyboard, gamepad and touch end in the same frame"
    exit 0
fi

source "$root/tests/e2e/lib.sh" "$1"
need chromium chromium
need node nodejs
need tar tar

# The desktop window has shown its world: the picture is settled (two alike in a row outside the
# counter) and not black.
desktop_frame() {
    local shot=$1
    screenshot "$work/a.png" 2>/dev/null && masked "$work/a.png" "$work/a-masked.png" || return 1
    screenshot "$work/b.png" 2>/dev/null && masked "$work/b.png" "$work/b-masked.png" || return 1
    [ "$(differing_pixels "$work/a-masked.png" "$work/b-masked.png")" = 0 ] || return 1
    [ "$(convert "$work/b-masked.png" -format '%[fx:maxima.r+maxima.g+maxima.b]' info:)" != 0 ] || return 1
    cp "$work/b.png" "$shot"
}

chunk_tile_type() { od -An -tu1 -j $((16 + 23 * (32 * $2 + $3) + 20)) -N 1 "$1" | tr -d ' '; }

case $command in
size)
    # Everything the page's folder holds is served to the player.
    total=$(cat "$1"/* | wc -c)
    [ "$total" -le 432000 ] || fail "the page downloads $total bytes, more than 432,000: $(cd "$1" && wc -c -- * | head -n -1 | tr -s ' \n' ' ')"
    echo "size: the page downloads $total bytes"
    ;;
first-frame)
    page_dir=$(realpath "$2")
    start_xvfb
    dir="$work/desktop"
    mkdir -p "$dir"
    cp -r "$root/assets" "$dir/"
    start_game "$dir"
    wait_for 120 desktop_frame "$work/desktop.png" || fail "the desktop game showed no settled frame"
    press Escape
    expect_exit_zero "$dir"

    page first-frame "$page_dir" "$work/page.png"
    masked "$work/desktop.png" "$work/desktop-masked.png"
    masked "$work/page.png" "$work/page-masked.png"
    size=$(identify -format '%wx%h' "$work/page.png")
    [ "$size" = 1280x720 ] || fail "the page's frame is $size"
    count=$(differing_pixels "$work/desktop-masked.png" "$work/page-masked.png")
    if [ "$count" != 0 ]; then
        keep=${TARNEL_KEEP_PICTURES:-/tmp}
        cp "$work/desktop.png" "$keep/tarnel-desktop-first-frame.png"
        cp "$work/page.png" "$keep/tarnel-page-first-frame.png"
        fail "the page's first frame differs from the desktop's in $count pixels (both kept in $keep)"
    fi
    echo "first frame: the page's equals the desktop's outside the frame counter"
    # At two device pixels to a pixel, every pixel a sharp square of four.
    size=$(identify -format '%wx%h' "$work/page-2x.png")
    [ "$size" = 2560x1440 ] || fail "the page's frame at two device pixels a pixel is $size"
    convert "$work/page-2x.png" -sample 50% "$work/page-2x-sampled.png"
    convert "$work/page-2x-sampled.png" -sample 200% "$work/page-2x-again.png"
    count=$(differing_pixels "$work/page-2x.png" "$work/page-2x-again.png")
    [ "$count" = 0 ] || fail "the frame at two device pixels a pixel is blurred: $count device pixels differ from sharp squares"
    count=$(differing_pixels "$work/page.png" "$work/page-2x-sampled.png")
    [ "$count" = 0 ] || fail "the frame at two device pixels a pixel differs from the frame at one in $count pixels"
    ;;
world)
    write_chunk=$(realpath "$2")
    page_dir=$(realpath "$3")
    prepared="$work/prepared"
    prepare_archive "$write_chunk" "$prepared"

    page world "$page_dir" "$work/page" "$work/prepared.tar"
    from_page="$work/from-page"
    mkdir -p "$from_page"
    tar -C "$from_page" -xf "$work/page/download/tarnel-test_world.tar"
    page_chunks="$from_page/data/worlds/test_world/chunks"
    [ "$(chunk_tile_type "$page_chunks/0_-1.chunk" 0 31)" = 0 ] || fail "the page's archive still holds the tree"

    # The same world and the same keys on the desktop.
    start_xvfb
    dir="$work/desktop"
    mkdir -p "$dir"
    cp -r "$root/assets" "$prepared/data" "$dir/"
    desktop_chunks="$dir/data/worlds/test_world/chunks"
    start_game "$dir"
    hold_until Up 120 grep -qx 'Collected Tree from Vec2i{x = 0, y = -1}' "$dir/out.txt" \
        || fail "the desktop game collected no tree; stdout: $(cat "$dir/out.txt")"
    tree_gone() { [ "$(chunk_tile_type "$desktop_chunks/0_-1.chunk" 0 31)" = 0 ]; }
    wait_for 60 tree_gone || fail "the desktop's collected tree is still in its chunk file"
    column_3_streamed() {
        local y
        for y in -2 -1 0 1 2; do [ -f "$desktop_chunks/3_$y.chunk" ] || return 1; done
    }
    hold_until d 240 column_3_streamed || fail "holding D did not stream in the chunks of column 3"
    press Escape
    expect_exit_zero "$dir"

    list() { (cd "$1" && find . -maxdepth 1 -name '*.chunk' | sort); }
    [ "$(list "$page_chunks")" = "$(list "$desktop_chunks")" ] \
        || fail "the page's archive and the desktop hold different chunks: $(diff <(list "$page_chunks") <(list "$desktop_chunks") | tr '\n' ' ')"
    for file in $(list "$page_chunks"); do
        cmp -s "$page_chunks/$file" "$desktop_chunks/$file" || fail "$file differs between the page's archive and the desktop"
    done
    echo "world: the page's archive holds the desktop's $(list "$page_chunks" | wc -l) chunk files byte for byte"

    # The desktop plays the page's archive as it is: the tree stays collected, nothing is damaged.
    played="$work/played"
    mkdir -p "$played"
    cp -r "$root/assets" "$played/"
    tar -C "$played" -xf "$work/page/download/tarnel-test_world.tar"
    start_game "$played"
    wait_for 120 desktop_frame "$work/played.png" || fail "the desktop game showed no settled frame"
    press Up 0.5
    press Escape
    expect_exit_zero "$played"
    ! grep -q Collected "$played/out.txt" || fail "the tree came back on the desktop: $(cat "$played/out.txt")"
    ! grep -qi damaged "$played/out.txt" "$played/err.txt" || fail "the desktop found damage: $(grep -hi damaged "$played/out.txt" "$played/err.txt")"
    cmp -s "$played/data/worlds/test_world/chunks/0_-1.chunk" "$page_chunks/0_-1.chunk" \
        || fail "the desktop changed the page's chunk 0_-1"
    echo "world: the desktop plays the page's archive"
    ;;
*)
    fail "unknown command $command"
    ;;
esac
