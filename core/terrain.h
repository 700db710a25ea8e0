// terrain.h: the biome catalogue, the biome of a world tile, and the generation of chunks and tiles
// from the world seed.
// Bit-exact by design: chunk files hold tiles chosen here, and later chunks must join onto them.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include <raylib.h>

#include "core/chunk.h"
#include "core/math.h"
#include "core/tiles.h"

namespace game {

// c ? a : b, as masks: compilers keep it a select, never a branch, so that loops over it are vector steps.
constexpr int32_t select_int(bool c, int32_t a, int32_t b) { return b ^ ((a ^ b) & -static_cast<int32_t>(c)); }

// --- Biomes ---
// Which tile rule a biome's tiles follow. A name for the rule, not the biome's number: Desert has the
// id 2 and the rule DESERT, Lake the id 3 and the rule LAKE, and nothing is looked up by rule.
enum BiomeType : int64_t {
    GRASSLANDS = 0,
    FOREST = 1,
    LAKE = 2,
    DESERT = 3,
};

struct Biome {
    int32_t id = 0;  // its place in biome_list and the value chunks keep in biome_id
    std::string name;
    BiomeType type = GRASSLANDS;
    Color color = {0, 0, 0, 0};  // the map's colour for it
};

// The biome catalogue, one row a biome, read by the generator, the overlay, the map and the tests. A
// row's place is its id, which chunk files keep: a row keeps its place for good and a new biome is a
// new last row.
struct BiomeKind {
    const char* name;
    BiomeType type;  // the tile rule its tiles follow
    Color color;     // the map's colour for it
};

// clang-format off
inline constexpr BiomeKind biome_kinds[] = {
    {"Grasslands", GRASSLANDS, {50, 120, 25, 255}},
    {"Forest",     FOREST,     {30, 80, 20, 255}},
    {"Desert",     DESERT,     {200, 180, 100, 255}},
    {"Lake",       LAKE,       {0, 50, 150, 255}},
};
// clang-format on

// The id of the row of that name; a name not in the catalogue does not compile.
consteval int32_t biome_kind_id(std::string_view name) {
    for (size_t row = 0; row < std::size(biome_kinds); row++) {
        if (name == biome_kinds[row].name) return static_cast<int32_t>(row);
    }
    throw "no biome of that name";
}

// The ids the rule that picks a biome names.
constexpr int32_t GRASSLANDS_ID = biome_kind_id("Grasslands");
constexpr int32_t FOREST_ID = biome_kind_id("Forest");
constexpr int32_t DESERT_ID = biome_kind_id("Desert");
constexpr int32_t LAKE_ID = biome_kind_id("Lake");

// The catalogue as records, indexed by id.
extern const std::array<Biome, std::size(biome_kinds)> biome_list;

// The rows by name, for the rule that picks a biome.
extern const Biome& grasslands_biome;
extern const Biome& forest_biome;
extern const Biome& desert_biome;
extern const Biome& lake_biome;

const char* to_text(BiomeType type);

// A copy of the catalogue row of the biome at a world tile.
Biome get_biome_type(Vec2i position, int64_t seed);
// A copy of the row of that id; a record of all zeros for an id the catalogue does not hold.
Biome get_biome_from_id(int32_t id);

// --- Generation ---
float hash_noise(int64_t x, int64_t y, int64_t seed);  // 0 to 1
// hash_noise as a column's factor times a row's: only the low 32 bits of the 64-bit product reach the
// 16 bits it takes, so the factors multiply in 32 bits and in any order.
constexpr uint32_t hash_factor_x(int64_t x, int64_t seed) {
    return static_cast<uint32_t>(x) * 374761393u * static_cast<uint32_t>(seed) * 3266489917u;
}
constexpr uint32_t hash_factor_y(int64_t y) { return static_cast<uint32_t>(y) * 668265263u; }
inline float hash_fraction(uint32_t factor_x, uint32_t factor_y) {
    // 16 bits, so a signed conversion is exact: vector units convert signed lanes in one step.
    const int32_t r = static_cast<int32_t>((factor_x * factor_y >> 16) & 0xFFFF);
    return static_cast<float>(r) / 65535.0f;
}
Tile generate_tile(Vec2i position, int64_t seed, const Biome& biome);
// The chunk's biome (that of its centre tile), the tiles that follow it, then its ragged border ring.
Chunk generate_chunk(Vec2i position, int64_t seed);

// --- Chunk geometry ---
constexpr int64_t CHUNK_CENTRE = CHUNK_SIZE / 2;  // local place, on both axes, of the tile that gives the biome
constexpr int64_t RING_WIDTH = 4;                 // tiles nearer than this to an edge form the border ring

// The world tile at local (i, j) of a chunk. Wrapping on purpose: every chunk coordinate is valid,
// however far out.
constexpr Vec2i chunk_tile_position(Vec2i chunk, int64_t i, int64_t j) {
    const uint64_t x = static_cast<uint64_t>(chunk.x) * CHUNK_SIZE + static_cast<uint64_t>(i);
    const uint64_t y = static_cast<uint64_t>(chunk.y) * CHUNK_SIZE + static_cast<uint64_t>(j);
    return {static_cast<int64_t>(x), static_cast<int64_t>(y)};
}

// Distance from the tile at local (i, j) to the nearest chunk edge, 0 to 15.
constexpr int64_t edge_distance(int64_t i, int64_t j) {
    return std::min(std::min(i, CHUNK_SIZE - 1 - i), std::min(j, CHUNK_SIZE - 1 - j));
}
constexpr float own_biome_threshold(int64_t d) { return static_cast<float>(d) / static_cast<float>(RING_WIDTH); }
// Whether a tile d from the edge with the hash h follows its own biome instead of the chunk's: only
// on the border ring, and only when the hash exceeds the threshold.
constexpr bool follows_own_biome(int64_t d, float h) { return d < RING_WIDTH && h > own_biome_threshold(d); }

// --- The steps in between, shared with the tests ---
// One noise layer: the seed offset and the scale that tile coordinates are multiplied by.
struct NoiseLayer {
    int64_t seed_offset;
    double scale;
};

constexpr NoiseLayer BASE_LAYER = {0, 0.0008};
constexpr NoiseLayer MID_LAYER = {10000, 0.007};
constexpr NoiseLayer HUMIDITY_LAYER = {20000, 0.007};
constexpr NoiseLayer TEMPERATURE_LAYER = {30000, 0.007};
constexpr NoiseLayer DETAIL_LAYER = {0, 0.025};  // the same noise as COARSE_LAYER
constexpr NoiseLayer COARSE_LAYER = {0, 0.025};
constexpr NoiseLayer MEDIUM_LAYER = {5000, 0.07};
constexpr NoiseLayer FINE_LAYER = {10000, 0.2};

int64_t layer_seed(NoiseLayer layer, int64_t seed);  // wraps at 64 bits
float sample_layer(NoiseLayer layer, Vec2i position, int64_t seed);

// The five noise samples of a tile and what get_biome_type derives from them.
struct BiomeSamples {
    float base, p, e, mid, hum, temp, detail;  // detail before its factor 0.1
    float s, elevation, humidity, temperature;
};

BiomeSamples sample_biome(Vec2i position, int64_t seed);
BiomeSamples derive_biome_samples(float base, float mid, float hum, float temp, float detail);
// The same from a given power p of the shaped base, powf(base × 0.5 + 0.5, 1.5) for the exact values.
BiomeSamples derive_biome_samples_from_power(float p, float base, float mid, float hum, float temp, float detail);
const Biome& biome_from_samples(const BiomeSamples& samples);
// The rule alone: the first that holds wins, lake (low ground), desert, forest, grasslands. Free of
// branches, so that the biomes of many tiles are chosen in vector steps.
const Biome& biome_for(float elevation, float humidity, float temperature);
constexpr bool is_lake_ground(float elevation) { return elevation < 0.3f; }
// Where the ground is not a lake's.
constexpr int32_t upland_biome_id(float humidity, float temperature) {
    const int32_t wet_or_not = select_int(humidity > 0.55f, FOREST_ID, GRASSLANDS_ID);
    return select_int((temperature > 0.7f) & (humidity < 0.2f), DESERT_ID, wet_or_not);
}

// Bounds on powf(x, 1.5f) for x from 0 to 1: x·√x in f64, widened by 2^-19 on each side. The C
// libraries we build with compute powf to within one f32 step (2^-23 of the value), far inside, which
// the terrain tests check on every processor. The elevation only grows with p, so when both bounds pick
// one biome the exact power picks it too.
struct PowerBounds {
    float low, high;
};
PowerBounds power_bounds(float x);
double power_estimate(float x);                // x·√x in f64
PowerBounds power_bounds_of(double estimate);  // the estimate widened

// The hash, the three noise samples of a tile, and the values the tile rule compares.
struct TileSamples {
    float h, coarse, medium, fine;
    float v, m;  // the weighted sum, and the medium sample moved to 0..1
};

TileSamples sample_tile(Vec2i position, int64_t seed);
TileSamples derive_tile_samples(float h, float coarse, float medium, float fine);
const Tile& tile_for_type(BiomeType type, const TileSamples& samples);

// The tile rule: the row of tile_kinds that a tile of the type grows, from v, m and h; the first
// condition that holds wins, every comparison strict. The conditions are tried from the last, each one
// that holds overriding: the same choice without a branch, so that a column of tiles is chosen in
// vector steps when the type is a constant.
constexpr int32_t tile_row_for_type(BiomeType type, float v, float m, float h) {
    constexpr int32_t nothing = tile_kind_row("nothing");
    constexpr int32_t grass = tile_kind_row("grass");
    constexpr int32_t tree = tile_kind_row("tree");
    constexpr int32_t double_tree = tile_kind_row("double tree");
    constexpr int32_t water = tile_kind_row("water");
    constexpr int32_t shallow_water = tile_kind_row("shallow water");
    constexpr int32_t cactus = tile_kind_row("cactus");
    constexpr int32_t dead_bush = tile_kind_row("dead bush");
    int32_t row = nothing;
    switch (type) {
        case GRASSLANDS:
            row = select_int(v > 0.2f, grass, row);
            return select_int(v > 0.8f, tree, row);
        case FOREST:
            row = select_int(v > 0.0f, grass, row);
            row = select_int(v > 0.4f, tree, row);
            return select_int(v > 0.75f, double_tree, row);
        case LAKE:
            return select_int(v > 0.7f, shallow_water, water);
        case DESERT:
            row = select_int(v > 0.85f, dead_bush, row);
            return select_int((m > 0.8f) & (h > 0.65f), cactus, row);
    }
    return row;
}

}  // namespace game
