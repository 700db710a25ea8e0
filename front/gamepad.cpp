// gamepad.cpp: the mapping of a gamepad's state onto the game's keys.
#include "front/gamepad.h"

#include <cmath>

namespace game {

namespace {

struct Side {
    int walk_key;  // held while the D-pad or the left stick points this way
    int act_key;   // held while the right stick's push points this way
    int dpad;      // the D-pad's button for this side
    float x, y;    // the side as a unit step on the screen, y growing downwards
};

constexpr Side sides[] = {
    {KEY_W, KEY_UP, GAMEPAD_BUTTON_LEFT_FACE_UP, 0, -1},
    {KEY_S, KEY_DOWN, GAMEPAD_BUTTON_LEFT_FACE_DOWN, 0, 1},
    {KEY_A, KEY_LEFT, GAMEPAD_BUTTON_LEFT_FACE_LEFT, -1, 0},
    {KEY_D, KEY_RIGHT, GAMEPAD_BUTTON_LEFT_FACE_RIGHT, 1, 0},
};

struct ModeButton {
    int button;
    int key;
};

constexpr ModeButton mode_buttons[] = {
    {GAMEPAD_BUTTON_RIGHT_FACE_DOWN, KEY_ONE},    // A
    {GAMEPAD_BUTTON_RIGHT_FACE_RIGHT, KEY_TWO},   // B
    {GAMEPAD_BUTTON_RIGHT_FACE_LEFT, KEY_THREE},  // X
};

// sin 22.5°: a stick walks along an axis within 67.5° of it, so that eight sectors of 45° each hold
// one direction or one diagonal.
constexpr float SECTOR_HALF_WIDTH = 0.38268343f;

float length(float x, float y) { return std::sqrt(x * x + y * y); }

}  // namespace

KeyBits gamepad_keys(const GamepadState& pad, const KeyBits& before) {
    KeyBits keys;
    const float lx = pad.axes[GAMEPAD_AXIS_LEFT_X], ly = pad.axes[GAMEPAD_AXIS_LEFT_Y];
    const float left = length(lx, ly);
    for (const Side& side : sides) {
        const bool stick = left > STICK_DEAD_ZONE && lx * side.x + ly * side.y > SECTOR_HALF_WIDTH * left;
        if (pad.buttons[side.dpad] || stick) keys[side.walk_key] = true;
    }

    const float rx = pad.axes[GAMEPAD_AXIS_RIGHT_X], ry = pad.axes[GAMEPAD_AXIS_RIGHT_Y];
    if (length(rx, ry) > STICK_DEAD_ZONE) {
        // A push keeps its side while it leans that way at all; a flick across the centre between two
        // frames is a new push.
        bool kept = false;
        for (const Side& side : sides)
            if (before[side.act_key] && rx * side.x + ry * side.y > 0) keys[side.act_key] = kept = true;
        if (!kept) {
            // The side the push leans to most; an exact diagonal counts as up or down.
            const bool across = std::fabs(rx) > std::fabs(ry);
            const int key = across ? (rx > 0 ? KEY_RIGHT : KEY_LEFT) : (ry > 0 ? KEY_DOWN : KEY_UP);
            keys[key] = true;
        }
    }

    for (const ModeButton& mode : mode_buttons)
        if (pad.buttons[mode.button]) keys[mode.key] = true;
    return keys;
}

std::vector<std::string> pad_lines(const PadNames& before, const PadNames& now) {
    std::vector<std::string> lines;
    for (size_t slot = 0; slot < now.size(); ++slot) {
        if (before[slot] == now[slot]) continue;
        if (!before[slot].empty()) lines.push_back("Gamepad disconnected: " + before[slot]);
        if (!now[slot].empty()) lines.push_back("Gamepad connected: " + now[slot]);
    }
    return lines;
}

std::string unmapped_joystick_line(const std::string& name) {
    return "Joystick " + (name.empty() ? std::string("without a name") : name) +
           " has no gamepad layout known to SDL: it is not used";
}

void add_pad_keys(Input& input, const KeyBits& now, const KeyBits& before) {
    input.down |= now;
    input.pressed |= now & ~before;
}

}  // namespace game
