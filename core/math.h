// math.h: the integer pair Vec2i and every conversion between pixel, grid, tile, chunk and local
// coordinates. All conversions floor towards minus infinity: tile -1 lies in chunk -1 at local 31.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>

#include <raylib.h>

namespace game {

// Tile, chunk, local and atlas coordinates; the key of the chunk cache. Trivial, so that it packs
// into a Tile.
struct Vec2i {
    int64_t x;
    int64_t y;

    friend bool operator==(const Vec2i&, const Vec2i&) = default;
    friend auto operator<=>(const Vec2i&, const Vec2i&) = default;
};

constexpr int64_t CHUNK_SIZE = 32;  // tiles along each side of a chunk
constexpr int64_t TILE_SIZE = 16;   // pixels along each side of a tile and of an atlas cell

// The one pair of floor helpers for signed integer coordinates; no step leaves 64 bits, so they hold
// at the limits (all but INT64_MIN / -1, which has no answer).
constexpr int64_t floor_div(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }
constexpr int64_t floor_mod(int64_t a, int64_t b) { return a % b + (a % b != 0 && (a < 0) != (b < 0) ? b : 0); }

// --- Conversions ---
Vector2 vec2i_to_vec2(Vec2i v);              // each field to f32, nearest
Vec2i vec2_to_vec2i(Vector2 v);              // each field floored, then to an integer
// f32 floored to an integer, held at the 64-bit limits beyond them (2^63 is one past the largest); NaN is 0.
int64_t floor_to_int64(float v);
Vec2i world_pos_to_chunk_pos(Vector2 grid);  // grid position (tile units) to chunk coordinates
Vec2i get_local_chunk_pos(Vec2i tile);       // tile coordinates to the place in the chunk, 0..31
// The chunk of a tile, by the f32 rule of world_pos_to_chunk_pos: every lookup and write of a tile
// takes it, so that they agree on a tile's chunk however far out.
Vec2i tile_to_chunk_pos(Vec2i tile);

}  // namespace game

template <>
struct std::hash<game::Vec2i> {
    size_t operator()(const game::Vec2i& v) const noexcept {
        // Mix both halves so that neighbouring chunks spread over the buckets.
        uint64_t h = static_cast<uint64_t>(v.x) * 0x9E3779B97F4A7C15ull;
        h ^= static_cast<uint64_t>(v.y) + 0x7F4A7C159E3779B9ull + (h << 6) + (h >> 2);
        return static_cast<size_t>(h ^ (h >> 31));
    }
};
