// gamepad.h: a gamepad in the standard layout as one plain record, and the mapping of it onto the
// game's keys, so that the simulation cannot tell a button from a key. The mapping reads no device.
#pragma once

#include <array>
#include <bitset>
#include <optional>
#include <string>
#include <vector>

#include <raylib.h>

#include "core/input.h"

namespace game {

// --- Records ---
// One pad as the platform reports it: SDL's game-controller layout, the browser's "standard" one.
struct GamepadState {
    bool buttons[GAMEPAD_BUTTON_RIGHT_THUMB + 1] = {};  // by raylib's GamepadButton
    float axes[GAMEPAD_AXIS_RIGHT_Y + 1] = {};          // the two sticks, -1 to 1, y growing downwards
};

// Four pads, as raylib and the browsers number them, and the page's touch pad.
constexpr int GAMEPAD_SLOTS = 5;
using Gamepads = std::array<std::optional<GamepadState>, GAMEPAD_SLOTS>;  // empty where none is plugged in

using KeyBits = std::bitset<KEY_CODE_LIMIT>;  // by raylib key code, as in Input

// A stick counts as pushed only beyond this distance from its centre: a worn stick rests off it.
constexpr float STICK_DEAD_ZONE = 0.25f;

// --- The mapping ---
// The keys a pad holds: the walk keys for the D-pad and the left stick (a diagonal push holds two),
// the arrow key of the side the right stick was pushed to, and 1, 2, 3 for A, B, X. `before` is what
// the same pad held in the last frame: the right stick keeps the side of its push until it comes back
// inside the dead zone or leans away from that side, so one push acts once.
KeyBits gamepad_keys(const GamepadState& pad, const KeyBits& before);
// Adds a pad's keys to a frame's input: held as held, and pressed where the pad did not hold them before.
void add_pad_keys(Input& input, const KeyBits& now, const KeyBits& before);

// --- What the player is told ---
// The names of the pads in each of raylib's four slots, empty where none is plugged in.
using PadNames = std::array<std::string, 4>;
// One line for each pad plugged in or pulled out between two frames, naming it.
std::vector<std::string> pad_lines(const PadNames& before, const PadNames& now);
// The line for a joystick that SDL knows no gamepad layout of, and that the game therefore leaves alone.
std::string unmapped_joystick_line(const std::string& name);

// --- The platform's pads (pads_raylib.cpp on the desktop, pads_web.cpp in the page) ---
// On the desktop it also prints pad_lines and unmapped_joystick_line as pads come and go.
Gamepads read_gamepads();

}  // namespace game
