// chunk_bytes_tests.cpp: the files of generated chunks, near the origin and far out, against digests
// of their bytes taken on x86-64 with AVX2. A world carried from one machine to another must go on
// seamlessly, so every processor has to write these files byte for byte the same.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/chunk_format.h"
#include "core/chunk_read.h"
#include "core/terrain.h"
#include "core/world.h"
#include "core/world_layout.h"
#include "tests/test_dir.h"

namespace {

using namespace game;

constexpr int64_t FAR = int64_t{1} << 25;                      // chunk coordinates, tiles out to 2^30
constexpr int64_t FARTHEST = (int64_t{1} << 40) / CHUNK_SIZE;  // the chunk of the tile 2^40

// FNV-1a over single bytes: the same on any host, whatever its byte order or word size.
uint64_t fnv1a(const Bytes& bytes) {
    uint64_t hash = 0xCBF29CE484222325;
    for (uint8_t byte : bytes) hash = (hash ^ byte) * 0x100000001B3;
    return hash;
}

std::string hex(uint64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%016" PRIX64, value);
    return text;
}

TEST(ChunkBytes, GeneratedFilesMatchTheirDigestsOnEveryProcessor) {
    struct Case {
        int64_t seed;
        Vec2i chunk;
        int32_t biome_id;
        uint64_t digest;
    };
    const Case cases[] = {
        // One chunk of each biome near the origin, on both sides of both axes.
        {WORLD_SEED, {0, 0}, 1, 0x57685B166B1D1348},
        {WORLD_SEED, {-1, 2}, 1, 0x492E5B4980018CF2},
        {WORLD_SEED, {-1, 0}, 0, 0x6ABD379856E1AAA2},
        {WORLD_SEED, {2, 0}, 3, 0xF3DF3F6DDDEA5CD8},
        {WORLD_SEED, {-6, -2}, 2, 0x42310AC75A4AF035},
        {WORLD_SEED, {0, -1}, 1, 0x6E268A973DC7A2D7},
        // Far out, where the vector noise still covers every layer.
        {WORLD_SEED, {FAR, -FAR}, 3, 0xFD4B021E2AAE857A},
        {WORLD_SEED, {-FAR, FAR - 1}, 0, 0x26E3461557E7C5B5},
        {WORLD_SEED, {FAR - 1, FAR - 1}, 3, 0x93EB5D47EC166A12},
        // Out at 2^40 tiles, where the finer layers' lattice leaves 32 bits and the scalar path takes over.
        {WORLD_SEED, {FARTHEST, -FARTHEST}, 3, 0x047EC7E9C4F051AD},
        {WORLD_SEED, {-FARTHEST - 1, FARTHEST - 1}, 0, 0x919322453B53D813},
        // Other seeds: zero, whose tile hash is zero everywhere, and both ends of the range.
        {0, {3, -4}, 1, 0x9BED72DCC1DFAC0B},
        {INT64_MIN, {-FAR, -FAR}, 3, 0x01598D7B89AEE606},
        {-1, {FARTHEST, FARTHEST}, 0, 0xAFA9648A63AAC0B9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "seed " << c.seed << " chunk (" << c.chunk.x << ", " << c.chunk.y << ")");
        TestDir dir;
        World world = world_at("w", c.seed);
        std::filesystem::create_directories("w/chunks");
        const Chunk chunk = load_chunk(c.chunk, world);
        EXPECT_EQ(chunk.biome_id, c.biome_id);
        const Bytes bytes = read_bytes(chunk_file_path(world.data_path, c.chunk));
        ASSERT_EQ(bytes.size(), CHUNK_FILE_SIZE);
        EXPECT_EQ(hex(fnv1a(bytes)), hex(c.digest));
    }
}

// Each field that has a range, at its last value and one past it, in a file of a generated chunk: one
// past makes the file damaged, with the tile and the value in the reason; the last value leaves it a chunk.
TEST(ChunkBytes, FieldsOutsideTheirRangesMakeTheFileDamaged) {
    constexpr size_t TILE_23_5 = 16 + 23 * (23 * 32 + 5);  // tile [23][5], the columns one after another
    constexpr size_t BIOME = CHUNK_FILE_SIZE - 4;
    const struct {
        size_t offset;
        uint8_t byte;
        const char* damage;  // empty: still a chunk
    } cases[] = {
        {TILE_23_5 + 20, WATER, ""},
        {TILE_23_5 + 20, WATER + 1, "tile [23][5] has type 4"},
        {TILE_23_5 + 20, 92, "tile [23][5] has type 92"},
        {16 + 20, 255, "tile [0][0] has type 255"},
        {CHUNK_FILE_SIZE - 4 - 23 + 20, 7, "tile [31][31] has type 7"},
        {TILE_23_5 + 21, 1, ""},
        {TILE_23_5 + 21, 2, "tile [23][5] has interactable byte 2"},
        {TILE_23_5 + 21, 255, "tile [23][5] has interactable byte 255"},
        {TILE_23_5 + 22, TREE, ""},
        {TILE_23_5 + 22, TREE + 1, "tile [23][5] has interaction 2"},
        {BIOME, LAKE_ID, ""},
        {BIOME, LAKE_ID + 1, "its biome id is 4"},
        {BIOME + 3, 0x80, "its biome id is -2147483646"},  // the desert chunk's 2, with the top bit
    };
    TestDir dir;
    const ChunkBytes generated = encode_chunk(generate_chunk({-6, -2}, WORLD_SEED));
    ASSERT_EQ(chunk_bytes_damage(generated), "");
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "byte " << c.offset << " set to " << int{c.byte});
        ChunkBytes bytes = generated;
        bytes[c.offset] = c.byte;
        EXPECT_EQ(chunk_bytes_damage(bytes), c.damage);
        write_bytes("0_0.chunk", Bytes(bytes.begin(), bytes.end()));
        const ChunkFileRead read = read_chunk_file("0_0.chunk");
        EXPECT_EQ(read.chunk.has_value(), *c.damage == 0);
        EXPECT_EQ(read.kind, *c.damage == 0 ? NOT_DAMAGED : NOT_A_CHUNK);
        EXPECT_EQ(read.damage, c.damage);
        // A longer file is damaged as much by its first bytes.
        Bytes longer(bytes.begin(), bytes.end());
        longer.push_back(0);
        write_bytes("0_0.chunk", longer);
        EXPECT_EQ(read_chunk_file("0_0.chunk").damage, c.damage);
    }
}

}  // namespace
