// math.cpp: coordinate conversions. f32 arithmetic throughout, as the grid positions are f32.
#include "core/math.h"

#include <cmath>

namespace game {

Vector2 vec2i_to_vec2(Vec2i v) { return {static_cast<float>(v.x), static_cast<float>(v.y)}; }

int64_t floor_to_int64(float v) {
    const float floored = std::floor(v);
    // -2^63 and every f32 above it and below 2^63 is an integer that int64_t holds exactly.
    if (floored >= 0x1p63f) return INT64_MAX;
    if (floored >= -0x1p63f) return static_cast<int64_t>(floored);
    return floored < 0 ? INT64_MIN : 0;
}

Vec2i vec2_to_vec2i(Vector2 v) { return {floor_to_int64(v.x), floor_to_int64(v.y)}; }

Vec2i world_pos_to_chunk_pos(Vector2 grid) {
    const float size = static_cast<float>(CHUNK_SIZE);
    return {floor_to_int64(grid.x / size), floor_to_int64(grid.y / size)};
}

Vec2i tile_to_chunk_pos(Vec2i tile) { return world_pos_to_chunk_pos(vec2i_to_vec2(tile)); }

// For -1 the remainder is -1, plus 32 gives 31.
Vec2i get_local_chunk_pos(Vec2i tile) { return {floor_mod(tile.x, CHUNK_SIZE), floor_mod(tile.y, CHUNK_SIZE)}; }

}  // namespace game
