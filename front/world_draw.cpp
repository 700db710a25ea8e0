// world_draw.cpp: drawing the cached chunks and the player through the camera. Only reads the cache; a
// chunk is placed by its cache key, not its stored position, so a copied file still draws in its place.
#include "front/draw.h"

#include <algorithm>
#include <cmath>

namespace game {

namespace {

// Tile coordinates, inclusive on both ends.
struct TileRange {
    Vec2i min;
    Vec2i max;
};

void draw_chunk_tiles(Vec2i key, const Chunk& chunk, TileRange local) {
    // In f64, which holds every pixel coordinate a player can reach exactly, so the picture is that
    // of 64-bit integers, and a key beyond cannot overflow.
    const double x0 = static_cast<double>(key.x) * CHUNK_SIZE;
    const double y0 = static_cast<double>(key.y) * CHUNK_SIZE;
    for (int64_t x = local.min.x; x <= local.max.x; ++x) {
        for (int64_t y = local.min.y; y <= local.max.y; ++y) {
            const Tile& tile = chunk.tiles[x][y];
            if (tile.type == NOTHING) continue;
            const Vector2 position = {static_cast<float>((x0 + static_cast<double>(x)) * TILE_SIZE),
                                      static_cast<float>((y0 + static_cast<double>(y)) * TILE_SIZE)};
            draw_tile(vec2i_to_vec2(tile.atlas_pos), position, tile.color);
        }
    }
}

// The tiles whose square meets the part of the world that the camera shows on a screen of this size.
TileRange visible_tiles(const Camera2D& camera, int screen_width, int screen_height) {
    const double zoom = camera.zoom;
    const double left = camera.target.x - camera.offset.x / zoom;
    const double top = camera.target.y - camera.offset.y / zoom;
    const double right = camera.target.x + (screen_width - camera.offset.x) / zoom;
    const double bottom = camera.target.y + (screen_height - camera.offset.y) / zoom;
    // Held well inside 64 bits, so that no later step on a tile number can overflow.
    const auto tile = [](double pixel) {
        constexpr double LIMIT = 0x1p60;
        const double t = std::floor(pixel / static_cast<double>(TILE_SIZE));
        return static_cast<int64_t>(t > LIMIT ? LIMIT : t > -LIMIT ? t : -LIMIT);
    };
    // One tile of slack on each side: a tile drawn off screen costs a quad, a tile missed is a hole.
    return {{tile(left) - 1, tile(top) - 1}, {tile(right) + 1, tile(bottom) + 1}};
}

}  // namespace

void draw_world(const World& world, const Camera2D& camera) {
    const TileRange view = visible_tiles(camera, GetScreenWidth(), GetScreenHeight());
    const TileRange chunks = {{floor_div(view.min.x, CHUNK_SIZE), floor_div(view.min.y, CHUNK_SIZE)},
                              {floor_div(view.max.x, CHUNK_SIZE), floor_div(view.max.y, CHUNK_SIZE)}};
    for (const auto& [key, chunk] : world.chunks) {
        // Chunks out of view are passed over by their key alone, so any key is safe to hold.
        if (key.x < chunks.min.x || key.x > chunks.max.x || key.y < chunks.min.y || key.y > chunks.max.y) continue;
        const int64_t x0 = key.x * CHUNK_SIZE;
        const int64_t y0 = key.y * CHUNK_SIZE;
        const TileRange local = {
            {std::max<int64_t>(view.min.x - x0, 0), std::max<int64_t>(view.min.y - y0, 0)},
            {std::min<int64_t>(view.max.x - x0, CHUNK_SIZE - 1), std::min<int64_t>(view.max.y - y0, CHUNK_SIZE - 1)}};
        if (local.min.x > local.max.x || local.min.y > local.max.y) continue;
        draw_chunk_tiles(key, chunk, local);
    }
}

void draw_world_unculled(const World& world, const Camera2D&) {
    for (const auto& [key, chunk] : world.chunks)
        draw_chunk_tiles(key, chunk, {{0, 0}, {CHUNK_SIZE - 1, CHUNK_SIZE - 1}});
}

void draw_player(const Player& player) {
    draw_tile(vec2i_to_vec2(player_look.cell), player.position, player_look.tint);
}

}  // namespace game
