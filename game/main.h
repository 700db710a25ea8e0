// main.h: the top of the game: start-up, the frame loop and the parts of one frame.
#pragma once

#include <cstdint>

namespace game {

// The one world the game keeps: its directory under data/worlds, and the seed it is generated from.
constexpr const char* WORLD_NAME = "test_world";
constexpr int64_t WORLD_SEED = 10172020;

void main();        // start-up, frame loop, shutdown
void start_up();    // data directories, window, player, atlas, world
void game_loop();   // frames until the window is asked to close
void shut_down();   // releases the atlas, lets saves under way land, saves what a failing disk kept
void frame();       // one frame: update, then draw_frame
void update();      // the simulation step of one frame
void draw_frame();  // clear, camera, world, player, overlay, present
void draw();        // world-space drawing: the world, then the player over it

}  // namespace game
