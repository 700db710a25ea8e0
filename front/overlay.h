// overlay.h: the frame counter and the two status lines, drawn in screen space over the world at the
// view's scale, laid out by a procedure that draws nothing so that each screen's layout can be tested.
#pragma once

#include <raylib.h>

#include "core/player.h"
#include "core/world.h"

namespace game {

// --- Records ---
// A status line as its parts, joined by `separator` where they share a row.
struct OverlayLine {
    const char* parts[3];
    const char* separator;
    Color color;
    int x, y;  // where the 1280x720 look puts it
};

// One text as drawn, in screen pixels, over its dark backdrop when that is not empty.
struct OverlayText {
    char text[128];
    int x, y, size;
    Color color;
    Rectangle backdrop;
};

// Every text of the overlay in drawing order: the counter and each line's parts, one row each at most.
struct OverlayTexts {
    OverlayText texts[7];
    int count;
};

// The smallest text, in screen pixels, the overlay may draw: 0 on the desktop; the page sets it from
// its screen's density, so that a phone's text stays readable.
extern int overlay_min_text;

// --- Layout and drawing ---
// The overlay's text size on a screen of this size: 20n for the view's whole scale n, when the
// 1280x720 view fits and 20n is at least `min_text`; else at least `min_text` and 20, in whole tens
// (raylib's font is 10 pixels high).
int overlay_text_size(int screen_width, int screen_height, int min_text);
// The overlay on a screen of this size: at 20n, the 1280x720 look scaled by n, the counter alone on
// a backdrop; at any other size, each line broken between its parts to fit the width, every row on a
// backdrop. `measure` gives a text's width in pixels at a size. Up to two lines.
OverlayTexts overlay_layout(const OverlayText& counter, const OverlayLine* lines, int line_count, int screen_width,
                            int screen_height, int min_text, int (*measure)(const char* text, int size));
Color counter_color(int fps);  // raylib's own: lime, orange below 30, red below 15

// Reads the world without loading: the frame's update has already loaded the player's chunk.
void draw_overlay(const Player& player, const World& world);

}  // namespace game
