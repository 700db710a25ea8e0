// atlas.cpp: the tile atlas texture and the drawing of one atlas cell.
#include "front/draw.h"

#include <string>

#include "core/text.h"

namespace game {

namespace {

constexpr const char* ATLAS_PATH = "assets/tiles.png";

}  // namespace

Texture2D tilemap_image = {};

void load_tilemap() {
    tilemap_image = LoadTexture(ATLAS_PATH);
    // The game plays on without it, but a player looking at a black window deserves to know why.
    if (tilemap_image.id == 0) {
        print_line(stderr, std::string("Cannot load the tile atlas ") + ATLAS_PATH +
                               ": the world is not drawn (start the game from the project root)");
    }
}

void unload_tilemap() { UnloadTexture(tilemap_image); }

void draw_tile(Vector2 cell, Vector2 position, Color tint) {
    const float size = static_cast<float>(TILE_SIZE);
    const Rectangle source = {cell.x * size, cell.y * size, size, size};
    DrawTextureRec(tilemap_image, source, position, tint);
}

}  // namespace game
