// main.h: the top of the game: start-up, the frame loop and the parts of one frame.
#pragma once

#include <string>

#include "core/input.h"
#include "core/player.h"
#include "core/world.h"
#include "front/draw.h"
#include "front/options.h"

namespace game {

// The one player and the one world of a run, defined in main.cpp.
extern Player player;
extern World world;

void main(const GameOptions& options = {});  // start-up, frame loop, shutdown
// Data directories, world, window, player, atlas: empty when the game can begin, else the lines saying
// why not, for main to print before it ends the game. The world is options.world, with its own seed.
std::string start_up(const GameOptions& options = {});
void game_loop();  // frames until the window is asked to close or a quit signal comes
void toggle_fullscreen_on_keys();  // F11 or Alt+Enter, between the desktop's frames
// Releases the atlas, lets saves under way land, saves what a failing disk kept: false when changes
// are lost.
bool shut_down();
Input read_input();  // this frame's keys, frame time and screen size, from raylib
// Draws the cached world through the camera: draw_world, or draw_world_unculled in benchmarks.
using DrawTiles = void (*)(const World& world, const Camera2D& camera);

// When each part of a frame ended, in raylib's seconds, for whoever times frames.
struct FrameTimes {
    double began = 0, updated = 0, drawn = 0;
};

// The desktop's reads ahead of the player's next step, after each frame; the page reads ahead by itself.
void read_ahead_of_player();
// The one frame procedure every loop runs, the browser's and the benchmarks' too: false, running
// nothing, once the window is asked to close or a quit signal came; else reads the input and runs
// frame, noting its times in `times` when given.
bool game_frame(DrawTiles draw_tiles = draw_world, FrameTimes* times = nullptr);
void frame(const Input& input, DrawTiles draw_tiles = draw_world, FrameTimes* times = nullptr);  // update, then draw_frame
void update(const Input& input);                                    // the simulation step of one frame
void draw_frame(DrawTiles draw_tiles = draw_world);                 // clear, camera, world, player, overlay, present
void draw(DrawTiles draw_tiles = draw_world);                       // world-space drawing: the world, then the player

}  // namespace game
