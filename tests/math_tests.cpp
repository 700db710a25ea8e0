// Coordinate conversions: flooring on every axis, for negative coordinates as well.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "core/math.h"

using namespace game;

namespace {

struct AxisCase {
    float pixel;
    int64_t grid, tile, chunk, local;
};

// One axis through every space; the other axis behaves the same.
const AxisCase axis_cases[] = {
    {0.0f, 0, 0, 0, 0},         {15.99f, 0, 0, 0, 0},        {16.0f, 1, 1, 0, 1},      {511.0f, 31, 31, 0, 31},
    {512.0f, 32, 32, 1, 0},     {-0.5f, -1, -1, -1, 31},     {-16.0f, -1, -1, -1, 31}, {-16.5f, -2, -2, -1, 30},
    {-512.0f, -32, -32, -1, 0}, {-513.0f, -33, -33, -2, 31},
};

TEST(Coordinates, PixelToGridTileChunkAndLocalFloorOnBothAxes) {
    for (const AxisCase& c : axis_cases) {
        SCOPED_TRACE(testing::Message() << "pixel " << c.pixel);
        // The pixel-to-grid rule of the player: divide and floor in f32.
        const Vector2 grid = {std::floor(c.pixel / 16.0f), std::floor(-c.pixel / 16.0f)};
        EXPECT_EQ(grid.x, static_cast<float>(c.grid));
        const Vec2i tile = vec2_to_vec2i(grid);
        EXPECT_EQ(tile.x, c.tile);
        EXPECT_EQ(world_pos_to_chunk_pos(grid).x, c.chunk);
        EXPECT_EQ(get_local_chunk_pos(tile).x, c.local);
        // The y axis, mirrored, must agree with the integer floor rules too.
        EXPECT_EQ(world_pos_to_chunk_pos(grid).y, floor_div(tile.y, CHUNK_SIZE));
        EXPECT_EQ(get_local_chunk_pos(tile).y, floor_mod(tile.y, CHUNK_SIZE));
    }
}

TEST(Coordinates, TileToChunkAndLocal) {
    const struct {
        int64_t tile, chunk, local;
    } cases[] = {{63, 1, 31}, {64, 2, 0}, {-31, -1, 1}, {-64, -2, 0}, {-65, -3, 31}, {1000, 31, 8}, {-1000, -32, 24}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "tile " << c.tile);
        const Vec2i tile = {c.tile, -c.tile};
        EXPECT_EQ(world_pos_to_chunk_pos(vec2i_to_vec2(tile)), (Vec2i{c.chunk, floor_div(-c.tile, 32)}));
        EXPECT_EQ(get_local_chunk_pos(tile).x, c.local);
    }
}

TEST(Coordinates, ChunkTimesSizePlusLocalGivesTheTileBack) {
    for (int64_t t = -70000; t <= 70000; t += 7) {
        const Vec2i tile = {t, 3 - t};
        const Vec2i chunk = world_pos_to_chunk_pos(vec2i_to_vec2(tile));
        const Vec2i local = get_local_chunk_pos(tile);
        ASSERT_EQ(CHUNK_SIZE * chunk.x + local.x, tile.x) << t;
        ASSERT_EQ(CHUNK_SIZE * chunk.y + local.y, tile.y) << t;
        ASSERT_TRUE(local.x >= 0 && local.x < CHUNK_SIZE && local.y >= 0 && local.y < CHUNK_SIZE) << t;
    }
}

// The floor pair at the 64-bit limits as near zero: the quotient floored, the remainder with the
// divisor's sign, and b × q + r giving a back (in wrapping arithmetic, as q may be far from a).
TEST(FloorDiv, ExactAtTheLimits) {
    constexpr int64_t MIN = std::numeric_limits<int64_t>::min();
    constexpr int64_t MAX = std::numeric_limits<int64_t>::max();
    const struct {
        int64_t a, b, quotient, remainder;
    } cases[] = {
        {0, 32, 0, 0},
        {-1, 32, -1, 31},
        {-32, 32, -1, 0},
        {-33, 32, -2, 31},
        {7, -2, -4, -1},
        {-7, -2, 3, -1},
        {MIN, 32, -(int64_t{1} << 58), 0},
        {MIN + 1, 32, -(int64_t{1} << 58), 1},
        {MAX, 32, (int64_t{1} << 58) - 1, 31},
        {MIN, 1, MIN, 0},
        {MIN, MIN, 1, 0},
        {MIN, MAX, -2, MAX - 1},
        {MAX, MIN, -1, -1},
        {-1, MAX, -1, MAX - 1},
        {MAX - 1, MAX, 0, MAX - 1},
        {1, MIN, -1, MIN + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " by " << c.b);
        const int64_t q = floor_div(c.a, c.b);
        const int64_t r = floor_mod(c.a, c.b);
        EXPECT_EQ(q, c.quotient);
        EXPECT_EQ(r, c.remainder);
        EXPECT_EQ(static_cast<uint64_t>(c.b) * static_cast<uint64_t>(q) + static_cast<uint64_t>(r),
                  static_cast<uint64_t>(c.a));
    }
}

// f32 to integer floors, and holds at the limits where a plain cast has no answer; the tile at either
// end of int64_t lies in a chunk of its own side.
TEST(FloorToInt64, HeldAtTheLimits) {
    constexpr int64_t MIN = std::numeric_limits<int64_t>::min();
    constexpr int64_t MAX = std::numeric_limits<int64_t>::max();
    constexpr float INF = std::numeric_limits<float>::infinity();
    const struct {
        float v;
        int64_t floored;
    } cases[] = {
        {0.5f, 0},
        {-0.5f, -1},
        {-0.0f, 0},
        {0x1p62f + 0x1p39f, (int64_t{1} << 62) + (int64_t{1} << 39)},
        {0x1p63f - 0x1p39f, MAX - ((int64_t{1} << 39) - 1)},
        {0x1p63f, MAX},
        {-0x1p63f, MIN},
        {-0x1p63f - 0x1p40f, MIN},
        {FLT_MAX, MAX},
        {-FLT_MAX, MIN},
        {INF, MAX},
        {-INF, MIN},
        {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.v);
        EXPECT_EQ(floor_to_int64(c.v), c.floored);
        EXPECT_EQ(vec2_to_vec2i({c.v, -c.v}).x, c.floored);
    }
    EXPECT_EQ(vec2_to_vec2i({0x1p63f, -0x1p63f}), (Vec2i{MAX, MIN}));
    EXPECT_EQ(world_pos_to_chunk_pos({FLT_MAX, -FLT_MAX}), (Vec2i{MAX, MIN}));
    EXPECT_EQ(world_pos_to_chunk_pos({0x1p63f, -0x1p63f}), (Vec2i{int64_t{1} << 58, -(int64_t{1} << 58)}));
    EXPECT_EQ(tile_to_chunk_pos({MAX, MIN}), (Vec2i{int64_t{1} << 58, -(int64_t{1} << 58)}));
    EXPECT_EQ(get_local_chunk_pos({MAX, MIN}), (Vec2i{31, 0}));
}

TEST(Vec2iKey, EqualityOrderAndHashAreByValue) {
    EXPECT_EQ((Vec2i{1, -2}), (Vec2i{1, -2}));
    EXPECT_NE((Vec2i{1, -2}), (Vec2i{-2, 1}));
    EXPECT_LT((Vec2i{0, 5}), (Vec2i{1, -5}));
    EXPECT_EQ(std::hash<Vec2i>{}({7, -9}), std::hash<Vec2i>{}({7, -9}));
    // The 5x5 block around a chunk must not collide into a handful of hashes.
    std::unordered_set<size_t> hashes;
    for (int64_t y = -2; y <= 2; ++y)
        for (int64_t x = -2; x <= 2; ++x) hashes.insert(std::hash<Vec2i>{}({x, y}));
    EXPECT_EQ(hashes.size(), 25u);
}

}  // namespace
