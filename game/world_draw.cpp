// world_draw.cpp: drawing the cached chunks through the camera. Only reads the cache.
#include "game/world.h"

namespace game {

void draw_world(const World& world) {
    for (const auto& [key, chunk] : world.chunks) {
        for (int64_t x = 0; x < CHUNK_SIZE; ++x) {
            for (int64_t y = 0; y < CHUNK_SIZE; ++y) {
                const Tile& tile = chunk.tiles[x][y];
                if (tile.type == NOTHING) continue;
                // Placed by the cache key, not the stored position: a copied file still draws in place.
                const Vector2 position = {static_cast<float>((key.x * CHUNK_SIZE + x) * TILE_SIZE),
                                          static_cast<float>((key.y * CHUNK_SIZE + y) * TILE_SIZE)};
                draw_tile(vec2i_to_vec2(tile.atlas_pos), position, tile.color);
            }
        }
    }
}

}  // namespace game
