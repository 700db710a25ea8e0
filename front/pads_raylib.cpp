// pads_raylib.cpp: the desktop's gamepads, read from raylib, which maps each one onto SDL's
// game-controller layout and picks one up or lets it go as it is plugged in or out. The page builds
// pads_web.cpp instead.
#include <set>

#include "core/text.h"
#include "front/gamepad.h"

// SDL's, when raylib runs on it; absent, and so null, on other back ends and in the tests. raylib opens
// only the joysticks SDL has a layout for, so the others are found here.
extern "C" int SDL_NumJoysticks(void) __attribute__((weak));
extern "C" int SDL_IsGameController(int index) __attribute__((weak));
extern "C" const char* SDL_JoystickNameForIndex(int index) __attribute__((weak));
extern "C" int SDL_JoystickGetDeviceInstanceID(int index) __attribute__((weak));

namespace game {

namespace {

constexpr int RAYLIB_GAMEPADS = 4;  // raylib's MAX_GAMEPADS

PadNames names_before = {};
std::set<int> unmapped_told = {};  // SDL's instance ids of the joysticks already said to be unused

void tell_unmapped_joysticks() {
    if (!SDL_NumJoysticks || !SDL_IsGameController || !SDL_JoystickNameForIndex || !SDL_JoystickGetDeviceInstanceID)
        return;
    for (int i = 0, count = SDL_NumJoysticks(); i < count; ++i) {
        if (SDL_IsGameController(i) || !unmapped_told.insert(SDL_JoystickGetDeviceInstanceID(i)).second) continue;
        const char* name = SDL_JoystickNameForIndex(i);
        print_line(stdout, unmapped_joystick_line(name ? name : ""));
    }
}

}  // namespace

Gamepads read_gamepads() {
    Gamepads pads;
    PadNames names;
    for (int i = 0; i < RAYLIB_GAMEPADS; ++i) {
        if (!IsGamepadAvailable(i)) continue;
        GamepadState pad;
        for (int button = 0; button <= GAMEPAD_BUTTON_RIGHT_THUMB; ++button)
            pad.buttons[button] = IsGamepadButtonDown(i, button);
        for (int axis = 0; axis <= GAMEPAD_AXIS_RIGHT_Y; ++axis) pad.axes[axis] = GetGamepadAxisMovement(i, axis);
        pads[i] = pad;
        const char* name = GetGamepadName(i);
        // A pad is told of by its name; one without a name still needs a line.
        names[i] = name && *name ? name : "gamepad " + std::to_string(i + 1);
    }
    for (const std::string& line : pad_lines(names_before, names)) print_line(stdout, line);
    names_before = names;
    tell_unmapped_joysticks();
    return pads;
}

}  // namespace game
