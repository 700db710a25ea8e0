// input.h: what the player did in one frame, read from the keyboard, the gamepads and the clock once by
// the front end, so that a frame of the simulation is its state and this record, and can be replayed.
// A gamepad's buttons and sticks arrive here as the keys they stand for.
#pragma once

#include <bitset>

#include <raylib.h>

namespace game {

constexpr int KEY_CODE_LIMIT = 512;  // raylib's key codes all lie below it

struct Input {
    std::bitset<KEY_CODE_LIMIT> down = {};     // keys held, by raylib key code
    std::bitset<KEY_CODE_LIMIT> pressed = {};  // keys that went down since the last frame
    float frame_time = 0;                      // seconds the last frame took
    bool resized = false;                      // the window changed size since the last frame
    int screen_width = 0;
    int screen_height = 0;
};

// Every key the game reads; the front end asks raylib for these alone.
constexpr int GAME_KEYS[] = {KEY_D,    KEY_A,     KEY_W,   KEY_S,   KEY_UP,   KEY_DOWN,
                             KEY_LEFT, KEY_RIGHT, KEY_ONE, KEY_TWO, KEY_THREE};

inline bool is_down(const Input& input, int key) { return key > 0 && key < KEY_CODE_LIMIT && input.down[key]; }
inline bool was_pressed(const Input& input, int key) { return key > 0 && key < KEY_CODE_LIMIT && input.pressed[key]; }

}  // namespace game
