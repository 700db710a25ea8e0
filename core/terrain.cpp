// terrain.cpp: the biome catalogue, the biome of a world tile, the generation of tiles and of chunks.
// Every f32 step rounds on its own and sums keep their order: saved chunks depend on it.
#include "core/terrain.h"

#include <math.h>

#include <algorithm>
#include <cstddef>

#include "core/text.h"
#include "noise/noise.h"

namespace game {

const std::array<Biome, 4> biome_list = {{
    {.id = 0, .name = "Grasslands", .type = GRASSLANDS, .color = {50, 120, 25, 255}},
    {.id = 1, .name = "Forest", .type = FOREST, .color = {30, 80, 20, 255}},
    {.id = 2, .name = "Desert", .type = DESERT, .color = {200, 180, 100, 255}},
    {.id = 3, .name = "Lake", .type = LAKE, .color = {0, 50, 150, 255}},
}};

const Biome& grasslands_biome = biome_list[0];
const Biome& forest_biome = biome_list[1];
const Biome& desert_biome = biome_list[2];
const Biome& lake_biome = biome_list[3];

// --- Biomes ---

const char* to_text(BiomeType type) {
    switch (type) {
        case GRASSLANDS: return "GRASSLANDS";
        case FOREST: return "FOREST";
        case LAKE: return "LAKE";
        case DESERT: return "DESERT";
    }
    return text_format("%lld", static_cast<long long>(type));
}

Biome get_biome_type(Vec2i position, int64_t seed) { return biome_from_samples(sample_biome(position, seed)); }

Biome get_biome_from_id(int32_t id) {
    if (id < 0 || static_cast<size_t>(id) >= biome_list.size()) return {};
    return biome_list[static_cast<size_t>(id)];
}

BiomeSamples sample_biome(Vec2i position, int64_t seed) {
    float base = sample_layer(BASE_LAYER, position, seed);
    float mid = sample_layer(MID_LAYER, position, seed);
    float hum = sample_layer(HUMIDITY_LAYER, position, seed);
    float temp = sample_layer(TEMPERATURE_LAYER, position, seed);
    float detail = sample_layer(DETAIL_LAYER, position, seed);
    return derive_biome_samples(base, mid, hum, temp, detail);
}

BiomeSamples derive_biome_samples(float base, float mid, float hum, float temp, float detail) {
    // The C library's f32 powf, not a double pow: the biome of a tile depends on the bits of its result.
    float p = ::powf(base * 0.5f + 0.5f, 1.5f);
    float e = (p + p) - 1.0f;
    float s = (0.7f * e + 0.3f * mid) + detail * 0.1f;
    return {
        .base = base,
        .p = p,
        .e = e,
        .mid = mid,
        .hum = hum,
        .temp = temp,
        .detail = detail,
        .s = s,
        .elevation = 0.5f * s + 0.5f,
        .humidity = 0.5f * hum + 0.5f,
        .temperature = 0.5f * temp + 0.5f,
    };
}

const Biome& biome_from_samples(const BiomeSamples& samples) {
    if (samples.elevation < 0.3f) return lake_biome;
    if (samples.temperature > 0.7f && samples.humidity < 0.2f) return desert_biome;
    if (samples.humidity > 0.55f) return forest_biome;
    return grasslands_biome;
}

// --- Tiles ---

float hash_noise(int64_t x, int64_t y, int64_t seed) {
    uint64_t p = static_cast<uint64_t>(x) * 374761393u;
    p = (static_cast<uint64_t>(y) * 668265263u) * p;
    p = static_cast<uint64_t>(seed) * p;
    p = 3266489917u * p;
    uint64_t r = (p >> 16) & 0xFFFF;
    return static_cast<float>(r) / 65535.0f;
}

TileSamples sample_tile(Vec2i position, int64_t seed) {
    return derive_tile_samples(hash_noise(position.x, position.y, seed), sample_layer(COARSE_LAYER, position, seed),
                               sample_layer(MEDIUM_LAYER, position, seed), sample_layer(FINE_LAYER, position, seed));
}

TileSamples derive_tile_samples(float h, float coarse, float medium, float fine) {
    return {
        .h = h,
        .coarse = coarse,
        .medium = medium,
        .fine = fine,
        .v = (coarse * 0.6f + medium * 0.3f) + fine * 0.1f,
        .m = 0.5f * medium + 0.5f,
    };
}

const Tile& tile_for_type(BiomeType type, const TileSamples& samples) {
    float v = samples.v;
    switch (type) {
        case GRASSLANDS:
            if (v > 0.8f) return tree_tile;
            if (v > 0.2f) return grass_tile;
            return nothing_tile;
        case FOREST:
            if (v > 0.75f) return double_tree_tile;
            if (v > 0.4f) return tree_tile;
            if (v > 0.0f) return grass_tile;
            return nothing_tile;
        case LAKE:
            if (v > 0.7f) return shallow_water_tile;
            return water_tile;
        case DESERT:
            if (samples.m > 0.8f && samples.h > 0.65f) return cactus_tile;
            if (v > 0.85f) return dead_bush_tile;
            return nothing_tile;
    }
    return nothing_tile;
}

Tile generate_tile(Vec2i position, int64_t seed, const Biome& biome) {
    return tile_for_type(biome.type, sample_tile(position, seed));
}

// --- Chunks ---

namespace {

// A tile's biome detail sample is its coarse tile sample, so it is taken once.
static_assert(DETAIL_LAYER.seed_offset == COARSE_LAYER.seed_offset && DETAIL_LAYER.scale == COARSE_LAYER.scale);
static_assert(MID_LAYER.scale == HUMIDITY_LAYER.scale && MID_LAYER.scale == TEMPERATURE_LAYER.scale);

constexpr size_t RING_TILES = CHUNK_SIZE * CHUNK_SIZE - (CHUNK_SIZE - 2 * RING_WIDTH) * (CHUNK_SIZE - 2 * RING_WIDTH);

// Ring tiles whose hash lets them follow their own biome, waiting for its four other samples.
struct OwnBiomeTiles {
    size_t count = 0;
    int8_t i[RING_TILES];
    int8_t j[RING_TILES];
    TileSamples samples[RING_TILES];
    double base_x[RING_TILES], base_y[RING_TILES];
    double climate_x[RING_TILES], climate_y[RING_TILES];  // mid, humidity and temperature share a scale
};

const Biome& centre_biome(Vec2i position, int64_t seed);
void place_chunk_biome_tiles(Chunk& chunk, const Biome& biome, int64_t seed, OwnBiomeTiles& own);
void place_own_biome_tiles(Chunk& chunk, const OwnBiomeTiles& own, int64_t seed);

}  // namespace

int64_t edge_distance(int64_t i, int64_t j) {
    return std::min(std::min(i, CHUNK_SIZE - 1 - i), std::min(j, CHUNK_SIZE - 1 - j));
}

float own_biome_threshold(int64_t d) { return static_cast<float>(d) / static_cast<float>(RING_WIDTH); }

bool follows_own_biome(int64_t d, float h) { return d < RING_WIDTH && h > own_biome_threshold(d); }

// Bit for bit the chunk of the rule applied to one tile after another (tests/reference_terrain.cpp), in
// a fraction of the time: noise is taken a column of tiles at a time, and only where its value is used.
Chunk generate_chunk(Vec2i position, int64_t seed) {
    Chunk chunk = {};
    chunk.position = position;
    const Biome& biome = centre_biome(position, seed);
    chunk.biome_id = biome.id;
    OwnBiomeTiles own;
    place_chunk_biome_tiles(chunk, biome, seed, own);
    place_own_biome_tiles(chunk, own, seed);
    return chunk;
}

namespace {

const Biome& centre_biome(Vec2i position, int64_t seed) {
    return biome_from_samples(sample_biome(chunk_tile_position(position, CHUNK_CENTRE, CHUNK_CENTRE), seed));
}

void sample_column(int64_t seed, NoiseLayer layer, double x, const double* y, float* out) {
    double xs[CHUNK_SIZE];
    for (double& value : xs) value = x * layer.scale;
    noise::noise_2d_batch(layer_seed(layer, seed), xs, y, out, CHUNK_SIZE);
}

// The inner tiles and the ring tiles that keep the chunk's biome; the other ring tiles wait in `own`
// with their tile samples and the points of their biome samples.
void place_chunk_biome_tiles(Chunk& chunk, const Biome& biome, int64_t seed, OwnBiomeTiles& own) {
    const Vec2i position = chunk.position;
    double coarse_y[CHUNK_SIZE], medium_y[CHUNK_SIZE], fine_y[CHUNK_SIZE];
    for (int64_t j = 0; j < CHUNK_SIZE; j++) {
        double y = static_cast<double>(chunk_tile_position(position, 0, j).y);
        coarse_y[j] = y * COARSE_LAYER.scale;
        medium_y[j] = y * MEDIUM_LAYER.scale;
        fine_y[j] = y * FINE_LAYER.scale;
    }
    for (int64_t i = 0; i < CHUNK_SIZE; i++) {
        double x = static_cast<double>(chunk_tile_position(position, i, 0).x);
        float coarse[CHUNK_SIZE], medium[CHUNK_SIZE], fine[CHUNK_SIZE];
        sample_column(seed, COARSE_LAYER, x, coarse_y, coarse);
        sample_column(seed, MEDIUM_LAYER, x, medium_y, medium);
        sample_column(seed, FINE_LAYER, x, fine_y, fine);
        for (int64_t j = 0; j < CHUNK_SIZE; j++) {
            const Vec2i tile = chunk_tile_position(position, i, j);
            TileSamples samples = derive_tile_samples(hash_noise(tile.x, tile.y, seed), coarse[j], medium[j], fine[j]);
            if (!follows_own_biome(edge_distance(i, j), samples.h)) {
                chunk.tiles[i][j] = tile_for_type(biome.type, samples);
                continue;
            }
            size_t k = own.count++;
            own.i[k] = static_cast<int8_t>(i);
            own.j[k] = static_cast<int8_t>(j);
            own.samples[k] = samples;
            double y = static_cast<double>(tile.y);
            own.base_x[k] = x * BASE_LAYER.scale;
            own.base_y[k] = y * BASE_LAYER.scale;
            own.climate_x[k] = x * MID_LAYER.scale;
            own.climate_y[k] = y * MID_LAYER.scale;
        }
    }
}

// The ragged ring: the biome of each waiting tile, its four missing samples taken for all of them at
// once, and the tile of that biome.
void place_own_biome_tiles(Chunk& chunk, const OwnBiomeTiles& own, int64_t seed) {
    float base[RING_TILES], mid[RING_TILES], hum[RING_TILES], temp[RING_TILES];
    noise::noise_2d_batch(layer_seed(BASE_LAYER, seed), own.base_x, own.base_y, base, own.count);
    noise::noise_2d_batch(layer_seed(MID_LAYER, seed), own.climate_x, own.climate_y, mid, own.count);
    noise::noise_2d_batch(layer_seed(HUMIDITY_LAYER, seed), own.climate_x, own.climate_y, hum, own.count);
    noise::noise_2d_batch(layer_seed(TEMPERATURE_LAYER, seed), own.climate_x, own.climate_y, temp, own.count);
    for (size_t k = 0; k < own.count; k++) {
        const TileSamples& samples = own.samples[k];
        const Biome& biome = biome_from_samples(derive_biome_samples(base[k], mid[k], hum[k], temp[k], samples.coarse));
        chunk.tiles[own.i[k]][own.j[k]] = tile_for_type(biome.type, samples);
    }
}

}  // namespace

// --- Steps in between ---

int64_t layer_seed(NoiseLayer layer, int64_t seed) {
    return static_cast<int64_t>(static_cast<uint64_t>(seed) + static_cast<uint64_t>(layer.seed_offset));
}

float sample_layer(NoiseLayer layer, Vec2i position, int64_t seed) {
    double x = static_cast<double>(position.x) * layer.scale;
    double y = static_cast<double>(position.y) * layer.scale;
    return noise::noise_2d(layer_seed(layer, seed), x, y);
}

}  // namespace game
