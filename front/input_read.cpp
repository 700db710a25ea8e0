// input_read.cpp: the one reader of raylib's keyboard and clock.
#include "front/main.h"

namespace game {

Input read_input() {
    Input input;
    for (const int key : GAME_KEYS) {
        input.down[key] = IsKeyDown(key);
        input.pressed[key] = IsKeyPressed(key);
    }
    input.frame_time = GetFrameTime();
    input.resized = IsWindowResized();
    input.screen_width = GetScreenWidth();
    input.screen_height = GetScreenHeight();
    return input;
}

}  // namespace game
