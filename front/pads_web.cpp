// pads_web.cpp: the page's gamepads: those the browser maps onto its "standard" layout, read through
// its Gamepad API, and the page's touch pad (web/touch.js) as one pad more. Built instead of
// pads_raylib.cpp in the page; a browser shows a pad to the page only once one of its buttons is pressed.
// While the page is in the background it reads none, touch pad included.
#include <emscripten/emscripten.h>
#include <emscripten/html5.h>

#include <algorithm>
#include <cstring>

#include "front/gamepad.h"

namespace game {

namespace {

// The browser's standard layout, button by button, in raylib's names.
constexpr int standard_buttons[] = {
    GAMEPAD_BUTTON_RIGHT_FACE_DOWN,   // A
    GAMEPAD_BUTTON_RIGHT_FACE_RIGHT,  // B
    GAMEPAD_BUTTON_RIGHT_FACE_LEFT,   // X
    GAMEPAD_BUTTON_RIGHT_FACE_UP,     // Y
    GAMEPAD_BUTTON_LEFT_TRIGGER_1,
    GAMEPAD_BUTTON_RIGHT_TRIGGER_1,
    GAMEPAD_BUTTON_LEFT_TRIGGER_2,
    GAMEPAD_BUTTON_RIGHT_TRIGGER_2,
    GAMEPAD_BUTTON_MIDDLE_LEFT,   // back
    GAMEPAD_BUTTON_MIDDLE_RIGHT,  // start
    GAMEPAD_BUTTON_LEFT_THUMB,
    GAMEPAD_BUTTON_RIGHT_THUMB,
    GAMEPAD_BUTTON_LEFT_FACE_UP,
    GAMEPAD_BUTTON_LEFT_FACE_DOWN,
    GAMEPAD_BUTTON_LEFT_FACE_LEFT,
    GAMEPAD_BUTTON_LEFT_FACE_RIGHT,
    GAMEPAD_BUTTON_MIDDLE,
};
constexpr int STANDARD_BUTTONS = sizeof standard_buttons / sizeof standard_buttons[0];
// Left x, left y, right x, right y: the standard order is raylib's.
constexpr int STANDARD_AXES = GAMEPAD_AXIS_RIGHT_Y + 1;
constexpr int BROWSER_GAMEPADS = 4;
constexpr int TOUCH_SLOT = 4;

// The touch pad's bits: one per standard button, then the right stick pushed up, down, left, right.
struct StickBit {
    int bit;
    float x, y;
};
constexpr StickBit touch_stick[] = {{17, 0, -1}, {18, 0, 1}, {19, -1, 0}, {20, 1, 0}};

// The bits of what the touch pad holds, or of what it held since the last call, so that a tap
// shorter than a frame is seen; -1 without the touch pad's script.
EM_JS(int, take_touch_pad, (), {
    return typeof window.tarnel_touch === 'object' ? window.tarnel_touch.take() : -1;
});

// The page is in the background (web/touch.js follows its focus): its pads are let go of, as its keys are.
EM_JS(int, page_away, (), {
    return typeof window.tarnel_touch === 'object' && window.tarnel_touch.away ? 1 : 0;
});

}  // namespace

Gamepads read_gamepads() {
    Gamepads pads;
    if (page_away()) return pads;
    if (emscripten_sample_gamepad_data() == EMSCRIPTEN_RESULT_SUCCESS) {
        const int count = std::min(emscripten_get_num_gamepads(), BROWSER_GAMEPADS);
        for (int i = 0; i < count; ++i) {
            EmscriptenGamepadEvent state;
            if (emscripten_get_gamepad_status(i, &state) != EMSCRIPTEN_RESULT_SUCCESS) continue;
            // Another layout numbers its buttons as it likes: A could be anything.
            if (!state.connected || std::strcmp(state.mapping, "standard") != 0) continue;
            GamepadState pad;
            for (int b = 0; b < std::min(state.numButtons, STANDARD_BUTTONS); ++b)
                pad.buttons[standard_buttons[b]] = state.digitalButton[b];
            for (int a = 0; a < std::min(state.numAxes, STANDARD_AXES); ++a)
                pad.axes[a] = static_cast<float>(state.axis[a]);
            pads[i] = pad;
        }
    }
    const int touch = take_touch_pad();
    if (touch >= 0) {
        GamepadState pad;
        for (int b = 0; b < STANDARD_BUTTONS; ++b) pad.buttons[standard_buttons[b]] = (touch >> b) & 1;
        for (const StickBit& side : touch_stick)
            if ((touch >> side.bit) & 1) {
                pad.axes[GAMEPAD_AXIS_RIGHT_X] = side.x;
                pad.axes[GAMEPAD_AXIS_RIGHT_Y] = side.y;
            }
        pads[TOUCH_SLOT] = pad;
    }
    return pads;
}

}  // namespace game
