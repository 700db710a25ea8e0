// terrain.h: the biome catalogue, the biome of a world tile, and the generation of chunks and tiles
// from the world seed.
// Bit-exact by design: chunk files hold tiles chosen here, and later chunks must join onto them.
#pragma once

#include <cstdint>
#include <array>
#include <string>

#include <raylib.h>

#include "core/chunk.h"
#include "core/math.h"
#include "core/tiles.h"

namespace game {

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

// The biome catalogue, indexed by id. Chunk files keep the id, so a row keeps its place for good and a
// new biome takes the next id.
extern const std::array<Biome, 4> biome_list;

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
int64_t edge_distance(int64_t i, int64_t j);
float own_biome_threshold(int64_t d);  // d / RING_WIDTH
// Whether a tile d from the edge with the hash h follows its own biome instead of the chunk's: only
// on the border ring, and only when the hash exceeds the threshold.
bool follows_own_biome(int64_t d, float h);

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
const Biome& biome_from_samples(const BiomeSamples& samples);

// The hash, the three noise samples of a tile, and the values the tile rule compares.
struct TileSamples {
    float h, coarse, medium, fine;
    float v, m;  // the weighted sum, and the medium sample moved to 0..1
};

TileSamples sample_tile(Vec2i position, int64_t seed);
TileSamples derive_tile_samples(float h, float coarse, float medium, float fine);
const Tile& tile_for_type(BiomeType type, const TileSamples& samples);

}  // namespace game
