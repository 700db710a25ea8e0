// fake_raylib.h: a scripted stand-in for raylib, linked into the headless tests instead of the
// real library. A test sets key states, gamepads, the frame time and the screen size, runs frames,
// and reads back what was drawn. BeginDrawing starts a new record; EndDrawing forgets the keys pressed and
// the resize, as the real library does when it polls input for the next frame.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include <raylib.h>

namespace fake {

struct TextureDraw {
    unsigned texture;
    Rectangle source;
    Vector2 position;
    Color tint;
    bool in_camera;   // drawn between BeginMode2D and EndMode2D
    Camera2D camera;  // the camera in force when drawn
};

struct TextDraw {
    std::string text;
    int x, y, size;
    Color color;
};

// A gamepad as raylib reports it; buttons and axes by raylib's GamepadButton and GamepadAxis.
struct Gamepad {
    bool available = false;
    std::set<int> buttons_down;
    float axes[6] = {};
    std::string name = "Scripted pad";
};

struct Raylib {
    // What the test scripts.
    std::set<int> keys_down;
    std::set<int> keys_pressed;  // cleared by EndDrawing
    float frame_time = 1.0f / 60.0f;
    int screen_width = 1280;
    int screen_height = 720;
    bool resized = false;            // cleared by EndDrawing
    int fps = 60;                    // GetFPS's answer
    int monitor_width = 1920;        // the one display's size
    int monitor_height = 1080;
    bool focused = true;             // IsWindowFocused's answer
    Gamepad gamepads[4];             // raylib's four
    int frames_before_close = 0;     // WindowShouldClose turns true after this many frames
    bool atlas_loads = true;         // LoadTexture fails, as for a missing file, when false
    bool window_ready = true;        // IsWindowReady's answer: false as when no display could be opened
    int failing_inits = 0;           // this many InitWindow calls open no window, whatever window_ready says
    std::function<void()> on_frame;  // called by EndDrawing, once the frame is counted

    // What the game did.
    std::vector<TextureDraw> textures;  // this frame's texture draws
    std::vector<TextDraw> texts;        // this frame's texts
    std::vector<Rectangle> rectangles;  // this frame's filled rectangles
    std::vector<std::string> calls;     // every call but the per-tile draws, in order
    std::string window_title;
    unsigned config_flags = 0;
    int target_fps = 0;
    bool in_camera = false;
    Camera2D camera = {};
    int frames = 0;        // EndDrawing calls so far
    bool ready_now = false;  // a window is open
};

extern Raylib raylib;

void reset();  // everything back to its default

}  // namespace fake
