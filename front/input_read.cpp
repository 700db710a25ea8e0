// input_read.cpp: the one reader of raylib's keyboard, the gamepads and the clock. A pad's buttons
// and sticks become the same key bits the keyboard makes, so the simulation sees one kind of input.
#include "front/gamepad.h"
#include "front/main.h"

namespace game {

namespace {

// What each pad held in the last frame, for its presses and its right stick's pushes; a slot whose pad
// was unplugged starts afresh.
std::array<KeyBits, GAMEPAD_SLOTS> pads_held_before = {};

}  // namespace

Input read_input() {
    Input input;
    for (const int key : GAME_KEYS) {
        input.down[key] = IsKeyDown(key);
        input.pressed[key] = IsKeyPressed(key);
    }
    // Read even in the background, so that pads coming and going are told of at once.
    Gamepads pads = read_gamepads();
    // A window in the background holds nothing, keys and pads alike: nothing walks unwatched.
    if (!IsWindowFocused()) {
        input.down.reset();
        input.pressed.reset();
        pads = {};
    }
    for (int slot = 0; slot < GAMEPAD_SLOTS; ++slot) {
        KeyBits& before = pads_held_before[slot];
        const KeyBits now = pads[slot] ? gamepad_keys(*pads[slot], before) : KeyBits{};
        add_pad_keys(input, now, before);
        before = now;
    }
    input.frame_time = GetFrameTime();
    input.resized = IsWindowResized();
    input.screen_width = GetScreenWidth();
    input.screen_height = GetScreenHeight();
    return input;
}

}  // namespace game
