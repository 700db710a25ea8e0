// player.h: the player's stepping, camera, actions and the 5x5 block of chunks kept around it; a frame
// of it is its state, the world and the frame's input record, so nothing here reads a device.
#pragma once

#include <cstdint>
#include <utility>

#include <raylib.h>

#include "core/input.h"
#include "core/math.h"
#include "core/tiles.h"
#include "core/world.h"

namespace game {

// --- Records ---
enum InteractMode : int64_t {
    INTERACT = 0,  // an arrow key collects a tree on that side
    ATTACK = 1,    // an arrow key only looks the tile up
    STEAL = 2,     // an arrow key does nothing
};

enum Direction {
    UP = 0,     // tile y - 1
    DOWN = 1,   // tile y + 1
    LEFT = 2,   // tile x - 1
    RIGHT = 3,  // tile x + 1
};

struct Player {
    Vector2 position = {0, 0};  // world pixels, top-left corner of the player's tile
    float move_timer = 0;       // seconds until the next step; keys are read only at or below 0
    InteractMode mode = INTERACT;
    Camera2D camera = {};
    float speed = 1;  // 1, or 0.3 while standing in water; the cooldown is 0.2 / speed
};

const char* to_text(InteractMode mode);
const char* to_text(Direction direction);

// The start-up state of the player, for a window of this size.
void reset_player(Player& player, int screen_width, int screen_height);

// --- The view ---
// The window the view is made for: 20 by 11.25 tiles at 4 screen pixels per world pixel.
constexpr int VIEW_WIDTH = 1280;
constexpr int VIEW_HEIGHT = 720;
// The largest whole n at which the 1280x720 view fits a window of this size, 0 when it does not fit.
int view_scale(int screen_width, int screen_height);
// Screen pixels per world pixel: 4n for the 1280x720 view at scale n, else the largest whole zoom at
// which its tiles fit, at least 1, so that every world pixel is a square of whole screen pixels.
float view_zoom(int screen_width, int screen_height);

// --- Per frame ---
void player_update(Player& player, World& world, const Input& input);        // input, then camera
void handle_player_input(Player& player, World& world, const Input& input);  // steps, then arrow and mode keys
void handle_player_camera(Player& player, const Input& input);

// --- Neighbours ---
Vector2 get_player_grid_position(const Player& player);
std::pair<Tile&, Vec2i> get_tile_in_direction(Direction direction, const Player& player, World& world);
bool will_collide(Direction direction, const Player& player, World& world);

// --- Actions ---
void handle_interact(Direction direction, Player& player, World& world);
void handle_attack(Direction direction, Player& player, World& world);
// The tree's cell takes what collecting it leaves and its chunk is saved, then its line is printed.
void handle_tree_interaction(World& world, int64_t x, int64_t y);

// --- Streaming ---
constexpr int64_t BLOCK_RADIUS = 2;  // chunks kept on each side of the player's: a 5x5 block
void player_update_chunks(Player& player, World& world);

}  // namespace game
