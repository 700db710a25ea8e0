// unculled_frame.h: a frame's drawing with every tile of every cached chunk in place of the camera's
// view, so that the benchmarks can set the cost of culling against drawing everything.
#pragma once

#include <raylib.h>

#include "game/overlay.h"
#include "game/player.h"
#include "game/world.h"

inline void draw_frame_unculled() {
    BeginDrawing();
    ClearBackground({0, 0, 0, 255});
    BeginMode2D(game::player.camera);
    game::draw_world_unculled(game::world);
    game::draw_player(game::player);
    EndMode2D();
    game::draw_overlay(game::player, game::world);
    EndDrawing();
}
