// fake_raylib.cpp: the raylib calls the game makes, recorded instead of drawn.
#include "tests/fake_raylib.h"

#include <chrono>
#include <cstdio>
#include <cstring>

namespace fake {

Raylib raylib;

// Also drops the on_frame hook, the call list and the frame count, so a test writes its script
// after this, not before.
void reset() { raylib = Raylib{}; }

}  // namespace fake

using fake::raylib;

extern "C" {

void InitWindow(int width, int height, const char* title) {
    raylib.calls.push_back("InitWindow");
    // Decided before the counter goes down: with failing_inits = 1 and window_ready true, the
    // first call leaves ready_now false and the second makes it true.
    raylib.ready_now = raylib.failing_inits == 0 && raylib.window_ready;
    if (raylib.failing_inits > 0) {
        raylib.failing_inits--;
        std::fputs("a line of the video library\n", stderr);
    }
    raylib.screen_width = width;
    raylib.screen_height = height;
    raylib.window_title = title;
}

void SetConfigFlags(unsigned int flags) {
    raylib.calls.push_back("SetConfigFlags");
    raylib.config_flags = flags;
}

void SetTargetFPS(int fps) {
    raylib.calls.push_back("SetTargetFPS");
    raylib.target_fps = fps;
}

void SetWindowMinSize(int width, int height) {
    raylib.calls.push_back("SetWindowMinSize " + std::to_string(width) + "x" + std::to_string(height));
}
// One display, at the corner of the desktop; the window's place and state as the game last set them.
int GetCurrentMonitor(void) { return 0; }
Vector2 GetMonitorPosition(int) { return {0, 0}; }
int GetMonitorWidth(int) { return raylib.monitor_width; }
int GetMonitorHeight(int) { return raylib.monitor_height; }
Vector2 GetWindowPosition(void) { return {0, 0}; }
void SetWindowPosition(int x, int y) {
    raylib.calls.push_back("SetWindowPosition " + std::to_string(x) + "," + std::to_string(y));
}
void SetWindowSize(int width, int height) {
    raylib.calls.push_back("SetWindowSize " + std::to_string(width) + "x" + std::to_string(height));
    raylib.screen_width = width;
    raylib.screen_height = height;
    // Set even when the new size equals the old one, and true until the next EndDrawing.
    raylib.resized = true;
}
void SetWindowState(unsigned int flags) { raylib.config_flags |= flags; }
void ClearWindowState(unsigned int flags) { raylib.config_flags &= ~flags; }

bool IsWindowReady(void) { return raylib.ready_now; }
void CloseWindow(void) {
    raylib.calls.push_back("CloseWindow");
    raylib.ready_now = false;
}
// Runs on the real clock, not on frame_time, so its values only mean something relative to each
// other.
double GetTime(void) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
int GetScreenWidth(void) { return raylib.screen_width; }
int GetScreenHeight(void) { return raylib.screen_height; }
bool IsWindowResized(void) { return raylib.resized; }
float GetFrameTime(void) { return raylib.frame_time; }
bool IsKeyDown(int key) { return raylib.keys_down.count(key) > 0; }
bool IsKeyPressed(int key) { return raylib.keys_pressed.count(key) > 0; }

namespace {

// The one gate for the pad queries below: a slot outside 0 to 3, or one not plugged in, gives
// null, which they turn into false, 0.0f or a null name.
const fake::Gamepad* gamepad(int index) {
    if (index < 0 || index >= 4 || !raylib.gamepads[index].available) return nullptr;
    return &raylib.gamepads[index];
}

}  // namespace

bool IsGamepadAvailable(int index) { return gamepad(index) != nullptr; }
bool IsGamepadButtonDown(int index, int button) {
    return gamepad(index) && gamepad(index)->buttons_down.count(button) > 0;
}
float GetGamepadAxisMovement(int index, int axis) {
    return gamepad(index) && axis >= 0 && axis < 6 ? gamepad(index)->axes[axis] : 0.0f;
}

const char* GetGamepadName(int index) { return gamepad(index) ? gamepad(index)->name.c_str() : nullptr; }

bool WindowShouldClose(void) {
    raylib.calls.push_back("WindowShouldClose");
    // With frames_before_close = 2 this answers false after 0 and 1 finished frames and true after
    // 2; the default 0 closes at once.
    return raylib.frames >= raylib.frames_before_close;
}

void BeginDrawing(void) {
    raylib.calls.push_back("BeginDrawing");
    // Only the draw records start over; calls keeps growing across frames until reset().
    raylib.textures.clear();
    raylib.texts.clear();
    raylib.rectangles.clear();
}

void EndDrawing(void) {
    raylib.calls.push_back("EndDrawing");
    raylib.keys_pressed.clear();
    raylib.resized = false;
    ++raylib.frames;
    // Runs last, so keys the hook adds to keys_pressed survive into the next frame instead of
    // being cleared above.
    if (raylib.on_frame) raylib.on_frame();
}

void ClearBackground(Color color) {
    raylib.calls.push_back("ClearBackground " + std::to_string(color.r) + "," + std::to_string(color.g) + "," +
                           std::to_string(color.b) + "," + std::to_string(color.a));
}

void BeginMode2D(Camera2D camera) {
    raylib.calls.push_back("BeginMode2D");
    raylib.in_camera = true;
    raylib.camera = camera;
}

void EndMode2D(void) {
    raylib.calls.push_back("EndMode2D");
    // The camera keeps its last value, so in_camera tells whether a recorded camera was in force.
    raylib.in_camera = false;
}

Texture2D LoadTexture(const char* path) {
    raylib.calls.push_back(std::string("LoadTexture ") + path);
    // Texture id 0 is how raylib reports a failed load.
    if (!raylib.atlas_loads) return Texture2D{};
    return Texture2D{1, 416, 48, 1, PIXELFORMAT_UNCOMPRESSED_R8G8B8A8};
}

void UnloadTexture(Texture2D texture) { raylib.calls.push_back("UnloadTexture " + std::to_string(texture.id)); }

void DrawTextureRec(Texture2D texture, Rectangle source, Vector2 position, Color tint) {
    // Copies the camera as it is now, so later camera changes leave earlier records alone.
    raylib.textures.push_back({texture.id, source, position, tint, raylib.in_camera, raylib.camera});
}

void DrawText(const char* text, int x, int y, int size, Color color) {
    raylib.texts.push_back({text, x, y, size, color});
}

void DrawRectangleRec(Rectangle rectangle, Color) { raylib.rectangles.push_back(rectangle); }
int GetFPS(void) { return raylib.fps; }
// Half the size per character: enough for layouts to differ by text length.
int MeasureText(const char* text, int size) { return static_cast<int>(std::strlen(text)) * size / 2; }
bool IsWindowFocused(void) { return raylib.focused; }

}  // extern "C"
