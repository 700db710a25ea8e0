// draw.h: the tile atlas texture and the drawing of the world and the player through the camera.
#pragma once

#include <raylib.h>

#include "core/player.h"
#include "core/world.h"

namespace game {

extern Texture2D tilemap_image;

void load_tilemap();    // after the window is open: a texture needs its graphics context
void unload_tilemap();  // once, after the frame loop
void draw_tile(Vector2 cell, Vector2 position, Color tint);

// Every non-NOTHING tile that the camera can show on the current screen; the same picture as
// draw_world_unculled, which draws every tile of every cached chunk.
void draw_world(const World& world, const Camera2D& camera);
void draw_world_unculled(const World& world, const Camera2D& camera);
void draw_player(const Player& player);

}  // namespace game
