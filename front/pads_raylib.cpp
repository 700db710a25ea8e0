// pads_raylib.cpp: the desktop's gamepads, read from raylib, which maps each one onto SDL's
// game-controller layout and picks one up or lets it go as it is plugged in or out. The page builds
// pads_web.cpp instead.
#include "front/gamepad.h"

namespace game {

namespace {

constexpr int RAYLIB_GAMEPADS = 4;  // raylib's MAX_GAMEPADS

}  // namespace

Gamepads read_gamepads() {
    Gamepads pads;
    for (int i = 0; i < RAYLIB_GAMEPADS; ++i) {
        if (!IsGamepadAvailable(i)) continue;
        GamepadState pad;
        for (int button = 0; button <= GAMEPAD_BUTTON_RIGHT_THUMB; ++button)
            pad.buttons[button] = IsGamepadButtonDown(i, button);
        for (int axis = 0; axis <= GAMEPAD_AXIS_RIGHT_Y; ++axis) pad.axes[axis] = GetGamepadAxisMovement(i, axis);
        pads[i] = pad;
    }
    return pads;
}

}  // namespace game
