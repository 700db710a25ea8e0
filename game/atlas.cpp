// atlas.cpp: the tile atlas texture and the drawing of one atlas cell.
#include "game/tiles.h"

namespace game {

Texture2D tilemap_image = {};

void load_tilemap() { tilemap_image = LoadTexture("assets/tiles.png"); }

void unload_tilemap() { UnloadTexture(tilemap_image); }

void draw_tile(Vector2 cell, Vector2 position, Color tint) {
    const float size = static_cast<float>(TILE_SIZE);
    const Rectangle source = {cell.x * size, cell.y * size, size, size};
    DrawTextureRec(tilemap_image, source, position, tint);
}

}  // namespace game
