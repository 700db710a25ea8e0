// terrain_tests.cpp: biome choice with its intermediate values, the tile hash, the tile rule and
// whole generated chunks, all compared bit for bit against reference values.
#include <math.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/terrain.h"
#include "core/world_layout.h"
#include "tests/float_bits.h"
#include "tests/reference_terrain.h"
#include "tests/same_chunk.h"

namespace {

using namespace game;

// The catalogue name of a tile, compared field by field; water and shallow water differ in tint only.
std::string tile_name(const Tile& tile) {
    const TileKind* kind = find_tile_kind(tile);
    return kind ? kind->name : "unknown";
}

// --- Biomes ---

TEST(Biome, OriginIsGrasslandsForEverySeed) {
    const int64_t seeds[] = {0, 1, -1, WORLD_SEED, INT64_MAX, INT64_MIN};
    for (int64_t seed : seeds) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        BiomeSamples s = sample_biome({0, 0}, seed);
        EXPECT_TRUE(same_bits(s.p, 0.35355338f));
        EXPECT_TRUE(same_bits(s.e, -0.29289323f));
        EXPECT_TRUE(same_bits(s.s, -0.20502526f));
        EXPECT_TRUE(same_bits(s.elevation, 0.39748737f));
        EXPECT_TRUE(same_bits(s.humidity, 0.5f));
        EXPECT_TRUE(same_bits(s.temperature, 0.5f));
        EXPECT_EQ(get_biome_type({0, 0}, seed).id, grasslands_biome.id);
    }
}

TEST(Biome, CentreOfChunkZeroWithEveryIntermediate) {
    BiomeSamples s = sample_biome({16, 16}, WORLD_SEED);
    const std::pair<const char*, std::pair<float, float>> values[] = {
        {"base", {s.base, -0.043111842f}},   {"p", {s.p, 0.3309381f}},
        {"e", {s.e, -0.3381238f}},           {"mid", {s.mid, 0.7963105f}},
        {"hum", {s.hum, 0.6383517f}},        {"temp", {s.temp, 0.30887768f}},
        {"detail", {s.detail, -0.5790836f}}, {"s", {s.s, -0.055701874f}},
        {"W", {s.elevation, 0.47214907f}},   {"H", {s.humidity, 0.81917584f}},
        {"T", {s.temperature, 0.65443885f}},
    };
    for (const auto& [name, pair] : values) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(same_bits(pair.first, pair.second));
    }
    Biome biome = get_biome_type({16, 16}, WORLD_SEED);
    EXPECT_EQ(biome.id, forest_biome.id);
    EXPECT_EQ(biome.name, "Forest");
}

TEST(Biome, ChosenByFirstRuleThatHolds) {
    struct Case {
        Vec2i tile;
        const char* sample;  // the value that decides
        float expected;
        int32_t biome_id;
    };
    auto pick = [](const BiomeSamples& s, const std::string& name) {
        return name == "W" ? s.elevation : name == "H" ? s.humidity : s.temperature;
    };
    const Case cases[] = {
        {{80, 16}, "W", 0.2578028f, lake_biome.id},         {{-176, -48}, "T", 0.8619696f, desert_biome.id},
        {{-176, -48}, "H", 0.199503f, desert_biome.id},     {{-16, 16}, "W", 0.4736088f, grasslands_biome.id},
        {{-16, 16}, "H", 0.25520337f, grasslands_biome.id}, {{-16, 16}, "T", 0.12841088f, grasslands_biome.id},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "tile (" << c.tile.x << ", " << c.tile.y << ") " << c.sample);
        EXPECT_TRUE(same_bits(pick(sample_biome(c.tile, WORLD_SEED), c.sample), c.expected));
        EXPECT_EQ(get_biome_type(c.tile, WORLD_SEED).id, c.biome_id);
    }
}

// Thresholds are strict and the rules are tried in order: lake before desert before forest.
TEST(Biome, RuleOrderAndStrictThresholds) {
    struct Case {
        float elevation, humidity, temperature;
        int32_t biome_id;
    };
    const Case cases[] = {
        {0.1f, 0.1f, 0.9f, lake_biome.id},       {0.3f, 0.5f, 0.5f, grasslands_biome.id},
        {0.5f, 0.1f, 0.9f, desert_biome.id},     {0.5f, 0.2f, 0.9f, grasslands_biome.id},
        {0.5f, 0.1f, 0.7f, grasslands_biome.id}, {0.5f, 0.55f, 0.5f, grasslands_biome.id},
        {0.5f, 0.56f, 0.9f, forest_biome.id},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "W " << c.elevation << " H " << c.humidity << " T " << c.temperature);
        BiomeSamples s = {};
        s.elevation = c.elevation;
        s.humidity = c.humidity;
        s.temperature = c.temperature;
        EXPECT_EQ(biome_from_samples(s).id, c.biome_id);
    }
}

// The generator takes the biome from bounds on powf(x, 1.5) and calls powf only where they leave it
// open: this processor's powf must lie inside them for every x from 0 to 1. Every 4099th float there
// (checked once for all of them on x86-64), and the ends.
TEST(Biome, PowfLiesWithinItsBounds) {
    const uint32_t one = bits_of(1.0f);
    std::vector<uint32_t> patterns = {0, 1, 2, one - 1, one, bits_of(0.5f)};
    for (uint32_t bits = 3; bits < one; bits += 4099) patterns.push_back(bits);
    int outside = 0;
    for (uint32_t bits : patterns) {
        const float x = float_of_bits(bits);
        const float p = ::powf(x, 1.5f);
        const PowerBounds bounds = power_bounds(x);
        if (!(bounds.low <= p && p <= bounds.high) && outside++ < 5) {
            ADD_FAILURE() << "powf(" << x << ", 1.5) = " << p << " outside [" << bounds.low << ", " << bounds.high << "]";
        }
    }
    EXPECT_EQ(outside, 0);
}

// A row's place is its id: chunk files keep ids, and the map's page names biomes by place. Each record
// is its catalogue row, field for field.
TEST(Biome, CatalogueRowsSitAtTheirIds) {
    ASSERT_EQ(biome_list.size(), std::size(biome_kinds));
    for (size_t k = 0; k < biome_list.size(); k++) {
        SCOPED_TRACE(biome_kinds[k].name);
        const Biome& biome = biome_list[k];
        const Biome found = get_biome_from_id(static_cast<int32_t>(k));
        for (const Biome* record : {&biome, &found}) {
            EXPECT_EQ(record->id, static_cast<int32_t>(k));
            EXPECT_EQ(record->name, biome_kinds[k].name);
            EXPECT_EQ(record->type, biome_kinds[k].type);
            EXPECT_EQ(std::memcmp(&record->color, &biome_kinds[k].color, sizeof(Color)), 0);
        }
    }
}

// The four ids that chunk files already hold name the same biomes for good; an id past the
// catalogue, or below it, is the record of zeros.
TEST(Biome, FromIdKeepsTheSavedIdsAndZeroesTheRest) {
    struct Case {
        int32_t id;
        const char* name;
        BiomeType type;
    };
    const int32_t past = static_cast<int32_t>(biome_list.size());
    const Case cases[] = {
        {0, "Grasslands", GRASSLANDS}, {1, "Forest", FOREST}, {2, "Desert", DESERT},       {3, "Lake", LAKE},
        {past, "", GRASSLANDS},        {-1, "", GRASSLANDS},  {INT32_MIN, "", GRASSLANDS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "id " << c.id);
        Biome biome = get_biome_from_id(c.id);
        EXPECT_EQ(biome.id, c.name[0] ? c.id : 0);
        EXPECT_EQ(biome.name, c.name);
        EXPECT_EQ(biome.type, c.type);
        bool known = c.name[0] != 0;
        EXPECT_EQ(biome.color.a, known ? 255 : 0);
        if (!known) {
            EXPECT_EQ(biome.color.r + biome.color.g + biome.color.b, 0);
        }
    }
}

// --- Tiles ---

// Kinds are told apart by their records alone, so no two rows may share every field or a name.
TEST(TileCatalogue, EveryKindIsItsOwn) {
    for (const TileKind& kind : tile_kinds) {
        SCOPED_TRACE(kind.name);
        EXPECT_EQ(find_tile_kind(kind.tile), &kind);
        for (const TileKind& other : tile_kinds) {
            if (&other != &kind) {
                EXPECT_STRNE(other.name, kind.name);
            }
        }
    }
    Tile changed = tree_tile;
    changed.color.a = 254;
    EXPECT_EQ(find_tile_kind(changed), nullptr);
}

TEST(HashNoise, ReferenceValues) {
    struct Case {
        int64_t x, y, seed;
        float expected;
    };
    const Case cases[] = {
        {1, 1, 1, 0.8695659f},
        {16, 16, WORLD_SEED, 0.35376516f},
        {-1, -1, WORLD_SEED, 0.95841914f},
        {100, 200, WORLD_SEED, 0.26291296f},
        {0, 5, WORLD_SEED, 0.0f},
        {3, -7, 0, 0.0f},
        {7, 0, WORLD_SEED, 0.0f},
        {123456789, -987654321, 0, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "(" << c.x << ", " << c.y << ", " << c.seed << ")");
        EXPECT_TRUE(same_bits(hash_noise(c.x, c.y, c.seed), c.expected));
    }
}

// Only the low 32 bits of each input reach the 16 bits taken, and r = 65535 gives exactly 1.
TEST(HashNoise, DependsOnLowBitsOnly) {
    const int64_t high = int64_t{1} << 32;
    EXPECT_TRUE(same_bits(hash_noise(16 + high, 16 - 5 * high, WORLD_SEED + high), 0.35376516f));
    EXPECT_TRUE(same_bits(hash_noise(-1, -1, WORLD_SEED - 7 * high), 0.95841914f));
    bool found_one = false;
    for (int64_t x = 1; x < 400 && !found_one; x++) {
        for (int64_t y = 1; y < 400 && !found_one; y++) {
            float h = hash_noise(x, y, WORLD_SEED);
            ASSERT_LE(h, 1.0f);
            found_one = h == 1.0f;
        }
    }
    EXPECT_TRUE(found_one);
}

TEST(GenerateTile, ReferenceTable) {
    struct Case {
        Vec2i tile;
        float v, m, h;
        std::map<std::string, std::string> tiles;  // by biome name
    };
    const Case cases[] = {
        {{0, 0}, 0.0f, 0.5f, 0.0f,
         {{"Grasslands", "nothing"}, {"Forest", "nothing"}, {"Lake", "water"}, {"Desert", "nothing"}}},
        {{-28, 12}, 0.2548153f, 0.38891077f, 0.9731899f,
         {{"Grasslands", "grass"}, {"Forest", "grass"}, {"Lake", "water"}, {"Desert", "nothing"}}},
        {{24, 21}, 0.40383777f, 0.93488973f, 0.040222783f,
         {{"Grasslands", "grass"}, {"Forest", "tree"}, {"Lake", "water"}, {"Desert", "nothing"}}},
        {{-186, -41}, 0.24599439f, 0.86411786f, 0.8586557f,
         {{"Grasslands", "grass"}, {"Forest", "grass"}, {"Lake", "water"}, {"Desert", "cactus"}}},
        {{-37, 18}, 0.7844418f, 0.8997296f, 0.696849f,
         {{"Grasslands", "grass"}, {"Forest", "double tree"}, {"Lake", "shallow water"}, {"Desert", "cactus"}}},
        {{-165, -4}, 0.8932407f, 0.9062644f, 0.55268174f,
         {{"Grasslands", "tree"}, {"Forest", "double tree"}, {"Lake", "shallow water"}, {"Desert", "dead bush"}}},
        {{-18, 28}, 0.86605144f, 0.89032197f, 0.95977724f,
         {{"Grasslands", "tree"}, {"Forest", "double tree"}, {"Lake", "shallow water"}, {"Desert", "cactus"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "tile (" << c.tile.x << ", " << c.tile.y << ")");
        TileSamples s = sample_tile(c.tile, WORLD_SEED);
        EXPECT_TRUE(same_bits(s.v, c.v)) << "v";
        EXPECT_TRUE(same_bits(s.m, c.m)) << "m";
        EXPECT_TRUE(same_bits(s.h, c.h)) << "h";
        std::map<std::string, std::string> tiles;
        for (const Biome& biome : biome_list) tiles[biome.name] = tile_name(generate_tile(c.tile, WORLD_SEED, biome));
        EXPECT_EQ(tiles, c.tiles);
    }
}

// Every comparison of the rule is strict: a value exactly on a threshold takes the lower tile.
TEST(GenerateTile, ThresholdsAreStrict) {
    struct Case {
        BiomeType type;
        float v, m, h;
        const char* tile;
    };
    const Case cases[] = {
        {GRASSLANDS, 0.8f, 0.5f, 0.5f, "grass"},
        {GRASSLANDS, 0.2f, 0.5f, 0.5f, "nothing"},
        {FOREST, 0.75f, 0.5f, 0.5f, "tree"},
        {FOREST, 0.4f, 0.5f, 0.5f, "grass"},
        {FOREST, 0.0f, 0.5f, 0.5f, "nothing"},
        {LAKE, 0.7f, 0.5f, 0.5f, "water"},
        {DESERT, 0.9f, 0.8f, 0.9f, "dead bush"},
        {DESERT, 0.0f, 0.81f, 0.65f, "nothing"},
        {DESERT, 0.85f, 0.81f, 0.66f, "cactus"},
        {DESERT, 0.85f, 0.5f, 0.9f, "nothing"},
        {static_cast<BiomeType>(7), 0.99f, 0.99f, 0.99f, "nothing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " v " << c.v << " m " << c.m << " h " << c.h);
        TileSamples s = {.h = c.h, .coarse = 0, .medium = 0, .fine = 0, .v = c.v, .m = c.m};
        EXPECT_EQ(tile_name(tile_for_type(c.type, s)), c.tile);
    }
}

// --- Chunks ---

TEST(GenerateChunk, ReferenceChunks) {
    struct Case {
        Vec2i chunk;
        int32_t biome_id;
        std::map<std::string, int> counts;
    };
    const Case cases[] = {
        {{0, 0}, 1, {{"nothing", 650}, {"grass", 232}, {"tree", 135}, {"double tree", 7}}},
        {{-1, 2}, 1, {{"grass", 474}, {"tree", 340}, {"nothing", 180}, {"double tree", 30}}},
        {{-1, 0}, 0, {{"grass", 523}, {"nothing", 496}, {"tree", 5}}},
        {{2, 0}, 3, {{"water", 936}, {"nothing", 44}, {"grass", 42}, {"shallow water", 2}}},
        {{-6, -2}, 2, {{"nothing", 884}, {"grass", 96}, {"cactus", 42}, {"tree", 2}}},
    };
    const std::pair<const char*, Chunk (*)(Vec2i, int64_t)> generators[] = {
        {"generate_chunk", generate_chunk}, {"generate_chunk_reference", generate_chunk_reference}};
    for (const auto& [generator_name, generator] : generators) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << generator_name << " chunk (" << c.chunk.x << ", " << c.chunk.y << ")");
            Chunk chunk = generator(c.chunk, WORLD_SEED);
            EXPECT_EQ(chunk.position, c.chunk);
            EXPECT_EQ(chunk.biome_id, c.biome_id);
            std::map<std::string, int> counts;
            for (const auto& column : chunk.tiles) {
                for (const Tile& tile : column) counts[tile_name(tile)]++;
            }
            EXPECT_EQ(counts, c.counts);
        }
    }
}

// tiles[i][j] is the world tile (32 cx + i, 32 cy + j): inner tiles follow the chunk's biome, ring
// tiles the chunk's or their own. The desert chunk (-6, -2) grows grass and trees, which only its
// neighbours' biomes give; the seed 0 (hash 0 everywhere) keeps every tile in the chunk's biome.
TEST(GenerateChunk, TilesLieAtTheirWorldPositions) {
    struct Case {
        Vec2i chunk;
        int64_t seed;
        bool borrows;  // whether some ring tile must follow its own biome
    };
    const Case cases[] = {
        {{-1, 2}, WORLD_SEED, false}, {{-6, -2}, WORLD_SEED, true}, {{2, 0}, WORLD_SEED, false},
        {{3, -4}, 0, false},          {{-6, -2}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "chunk (" << c.chunk.x << ", " << c.chunk.y << ") seed " << c.seed);
        Chunk chunk = generate_chunk(c.chunk, c.seed);
        Biome chunk_biome = get_biome_from_id(chunk.biome_id);
        int own_biome_tiles = 0;
        for (int64_t i = 0; i < CHUNK_SIZE; i++) {
            for (int64_t j = 0; j < CHUNK_SIZE; j++) {
                Vec2i tile = {c.chunk.x * CHUNK_SIZE + i, c.chunk.y * CHUNK_SIZE + j};
                const Tile& got = chunk.tiles[i][j];
                Tile by_chunk = generate_tile(tile, c.seed, chunk_biome);
                Tile by_own = generate_tile(tile, c.seed, get_biome_type(tile, c.seed));
                bool ring = edge_distance(i, j) < 4;
                ASSERT_TRUE(same_tile(got, by_chunk) || (ring && same_tile(got, by_own)))
                    << "tile [" << i << "][" << j << "] is " << tile_name(got);
                if (!same_tile(got, by_chunk)) own_biome_tiles++;
                if (c.seed == 0) {
                    EXPECT_NE(tile_name(got), "cactus");
                }
            }
        }
        if (c.seed == 0) {
            EXPECT_EQ(own_biome_tiles, 0);
        }
        if (c.borrows) {
            EXPECT_GT(own_biome_tiles, 0);
        }
    }
}

// The fast generator must give the reference chunk in every field of every tile: near the origin
// on both sides of the axes, out to chunk coordinates of +-100000, beyond the lattice range of the
// vector noise, and for seeds at zero, below zero and at the ends of the range.
TEST(GenerateChunk, FastMatchesReference) {
    const int64_t seeds[] = {WORLD_SEED, 0, -1, -987654321987, INT64_MAX, INT64_MIN};
    std::vector<Vec2i> chunks;
    for (int64_t x = -2; x <= 1; x++) {
        for (int64_t y = -2; y <= 1; y++) chunks.push_back({x, y});
    }
    chunks.push_back({-6, -2});
    chunks.push_back({2, 0});
    uint64_t state = 99;
    for (int k = 0; k < 12; k++) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        chunks.push_back({static_cast<int64_t>((state >> 33) % 200001) - 100000,
                          static_cast<int64_t>((state >> 3) % 200001) - 100000});
    }
    chunks.push_back({100000, -100000});
    chunks.push_back({int64_t{1} << 40, -(int64_t{1} << 36)});

    for (int64_t seed : seeds) {
        for (Vec2i position : chunks) {
            SCOPED_TRACE(testing::Message() << "chunk (" << position.x << ", " << position.y << ") seed " << seed);
            ASSERT_TRUE(same_chunk(generate_chunk(position, seed), generate_chunk_reference(position, seed)));
        }
    }
}

// Tiles whose power bounds straddle the lake's edge take their biome from powf itself: in these two
// chunks of seed 10172020 some ring tiles that follow their own biome do, so the generator's powf path
// is held against the reference too.
TEST(GenerateChunk, StraddlingTilesMatchReference) {
    const int64_t seed = 10172020;
    const Vec2i chunks[] = {{129, -200}, {-143, -179}};
    for (Vec2i position : chunks) {
        SCOPED_TRACE(testing::Message() << "chunk (" << position.x << ", " << position.y << ")");
        int straddling = 0;
        for (int64_t i = 0; i < CHUNK_SIZE; i++) {
            for (int64_t j = 0; j < CHUNK_SIZE; j++) {
                const Vec2i tile = chunk_tile_position(position, i, j);
                if (!follows_own_biome(edge_distance(i, j), hash_noise(tile.x, tile.y, seed))) continue;
                const BiomeSamples s = sample_biome(tile, seed);
                const PowerBounds bounds = power_bounds(s.base * 0.5f + 0.5f);
                const BiomeSamples low =
                    derive_biome_samples_from_power(bounds.low, s.base, s.mid, s.hum, s.temp, s.detail);
                const BiomeSamples high =
                    derive_biome_samples_from_power(bounds.high, s.base, s.mid, s.hum, s.temp, s.detail);
                if (is_lake_ground(low.elevation) != is_lake_ground(high.elevation)) straddling++;
            }
        }
        EXPECT_GT(straddling, 0);
        EXPECT_TRUE(same_chunk(generate_chunk(position, seed), generate_chunk_reference(position, seed)));
    }
}

}  // namespace
