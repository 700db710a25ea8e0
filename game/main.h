// main.h: the top of the game: start-up, the frame loop and the parts of one frame.
#pragma once

namespace game {

void main();        // start-up, frame loop, shutdown
void start_up();    // data directories, window, player, atlas, world
void game_loop();   // frames until the window is asked to close
void shut_down();   // releases the atlas, saves what a failing disk kept; the window goes with the process
void frame();       // one frame: update, then draw_frame
void update();      // the simulation step of one frame
void draw_frame();  // clear, camera, world, player, overlay, present
void draw();        // world-space drawing: the world, then the player over it

}  // namespace game
