// overlay.h: the frame counter and the two status lines, drawn in screen space over the world at the
// view's scale, laid out by a procedure that draws nothing so that each screen's layout can be tested.
#pragma once

#include <string>
#include <vector>

#include <raylib.h>

#include "core/player.h"
#include "core/world.h"

namespace game {

// --- Records ---
// A status line as its parts, joined by `separator` where they share a row.
struct OverlayLine {
    std::vector<std::string> parts;
    const char* separator;
    Color color;
    int x, y;  // where the 1280x720 look puts it
};

// One text as drawn, in screen pixels, over its dark backdrop when that is not empty.
struct OverlayText {
    std::string text;
    int x, y, size;
    Color color;
    Rectangle backdrop = {};
};

// The smallest text, in screen pixels, the overlay may draw: 0 on the desktop; the page sets it from
// its screen's density, so that a phone's text stays readable.
extern int overlay_min_text;

// --- Layout and drawing ---
// The overlay on a screen of this size: the 1280x720 look at the view's whole scale n, text 20n high,
// when the 1280x720 view fits and 20n is at least `min_text`, with the counter alone on a backdrop;
// else text of at least `min_text` and 20 pixels in whole tens, each line broken between its parts to
// fit the width, every row on a backdrop. `measure` gives a text's width in pixels at a size.
std::vector<OverlayText> overlay_layout(const OverlayText& counter, const std::vector<OverlayLine>& lines,
                                        int screen_width, int screen_height, int min_text,
                                        int (*measure)(const char* text, int size));
Color counter_color(int fps);  // raylib's own: lime, orange below 30, red below 15

// Reads the world without loading: the frame's update has already loaded the player's chunk.
void draw_overlay(const Player& player, const World& world);

}  // namespace game
