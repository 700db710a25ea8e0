// math.cpp: coordinate conversions. f32 arithmetic throughout, as the grid positions are f32.
#include "core/math.h"

#include <cmath>

namespace game {

Vector2 vec2i_to_vec2(Vec2i v) { return {static_cast<float>(v.x), static_cast<float>(v.y)}; }

Vec2i vec2_to_vec2i(Vector2 v) {
    // A bare cast truncates towards zero: -0.5 would land in tile 0 instead of -1.
    return {static_cast<int64_t>(std::floor(v.x)), static_cast<int64_t>(std::floor(v.y))};
}

Vec2i world_pos_to_chunk_pos(Vector2 grid) {
    const float size = static_cast<float>(CHUNK_SIZE);
    // Tile -1 gives -0.03125, floored to chunk -1; tile 32 gives exactly 1.
    return {static_cast<int64_t>(std::floor(grid.x / size)), static_cast<int64_t>(std::floor(grid.y / size))};
}

Vec2i tile_to_chunk_pos(Vec2i tile) { return world_pos_to_chunk_pos(vec2i_to_vec2(tile)); }

// For -1 the remainder is -1, plus 32 gives 31.
Vec2i get_local_chunk_pos(Vec2i tile) { return {floor_mod(tile.x, CHUNK_SIZE), floor_mod(tile.y, CHUNK_SIZE)}; }

}  // namespace game
