// terrain.cpp: the four biomes, the biome of a world tile, the generation of tiles, and the plain
// chunk generator. Every f32 step rounds on its own and sums keep their order: saved chunks depend on it.
#include "game/terrain.h"

#include <math.h>
#include <algorithm>

#include "game/text.h"
#include "noise/noise.h"

namespace game {

// Ids and types are separate numberings: desert has id 2 but type 3, and lake id 3 but type 2.
// Look records up by id and choose tile rules by type.
const Biome grasslands_biome = {.id = 0, .name = "Grasslands", .type = GRASSLANDS, .color = {50, 120, 25, 255}};
const Biome forest_biome = {.id = 1, .name = "Forest", .type = FOREST, .color = {30, 80, 20, 255}};
const Biome desert_biome = {.id = 2, .name = "Desert", .type = DESERT, .color = {200, 180, 100, 255}};
const Biome lake_biome = {.id = 3, .name = "Lake", .type = LAKE, .color = {0, 50, 150, 255}};

// Holds copies of the four records, so it must stay below them: objects in one file are
// initialized in order of definition.
const std::unordered_map<int32_t, Biome> biome_list = {
    {grasslands_biome.id, grasslands_biome},
    {forest_biome.id, forest_biome},
    {desert_biome.id, desert_biome},
    {lake_biome.id, lake_biome},
};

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
    auto found = biome_list.find(id);
    // The fallback also has id 0 and type GRASSLANDS, so only its empty name and transparent color
    // tell it from real grasslands.
    return found != biome_list.end() ? found->second : Biome{};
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
    // glibc's powf on purpose: the biome of a tile depends on the bits of its result.
    float p = ::powf(base * 0.5f + 0.5f, 1.5f);
    // Brings p back to -1 to 1, now leaning low: base 0 gives p of about 0.354 and e of about
    // -0.293. A base below -1 would make powf return NaN.
    float e = (p + p) - 1.0f;
    // With mid and detail 0, base -0.5 gives p 0.125, e -0.75, s -0.525 and elevation 0.2375,
    // which is a lake. The weights add up to 1.1, so elevation can pass slightly outside 0 to 1.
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

// The lake test comes first, so low ground is a lake however hot and dry. Returns a reference to a
// global record, which callers may keep without copying.
const Biome& biome_from_samples(const BiomeSamples& samples) {
    if (samples.elevation < 0.3f) return lake_biome;
    if (samples.temperature > 0.7f && samples.humidity < 0.2f) return desert_biome;
    if (samples.humidity > 0.55f) return forest_biome;
    return grasslands_biome;
}

// --- Tiles ---

float hash_noise(int64_t x, int64_t y, int64_t seed) {
    // Unsigned, so the products wrap modulo 2^64 for negative or huge inputs too. A zero x, y or
    // seed makes the whole product, and the result, 0.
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

// The weights of v add up to 1, so it keeps the range of its samples: coarse 0.5, medium 0.2 and
// fine -0.4 give 0.32, which is grass in both grasslands and forest.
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

// Thresholds run from high to low and the first match wins; in another order the rarer tiles could
// not be reached. A value equal to a threshold falls through to the next rule.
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
            // m above 0.8 means a medium sample above 0.6; the hash then thins those patches to
            // about a third of their tiles.
            if (samples.m > 0.8f && samples.h > 0.65f) return cactus_tile;
            if (v > 0.85f) return dead_bush_tile;
            return nothing_tile;
    }
    return nothing_tile;
}

// The biome comes from the caller, not from the position, which lets a border tile follow either
// its chunk's biome or its own.
Tile generate_tile(Vec2i position, int64_t seed, const Biome& biome) {
    return tile_for_type(biome.type, sample_tile(position, seed));
}

// --- Chunks ---

int64_t edge_distance(int64_t i, int64_t j) {
    // 0 on the outermost tiles, growing inwards; i and j must lie in 0 to CHUNK_SIZE - 1, or the
    // result is negative.
    return std::min(std::min(i, CHUNK_SIZE - 1 - i), std::min(j, CHUNK_SIZE - 1 - j));
}

float own_biome_threshold(int64_t d) { return static_cast<float>(d) / 4.0f; }

Chunk generate_chunk_reference(Vec2i position, int64_t seed) {
    Chunk chunk = {};
    chunk.position = position;
    // Wrapping on purpose: every chunk coordinate is valid, however far out.
    uint64_t x0 = static_cast<uint64_t>(position.x) * CHUNK_SIZE;
    uint64_t y0 = static_cast<uint64_t>(position.y) * CHUNK_SIZE;
    // The centre tile decides the biome of the whole chunk. For a chunk at -1 the wrapped origin
    // casts back to -CHUNK_SIZE, so the sums stay correct.
    Vec2i centre = {static_cast<int64_t>(x0 + CHUNK_SIZE / 2), static_cast<int64_t>(y0 + CHUNK_SIZE / 2)};
    Biome chunk_biome = get_biome_type(centre, seed);
    chunk.biome_id = chunk_biome.id;

    for (int64_t i = 0; i < CHUNK_SIZE; i++) {
        for (int64_t j = 0; j < CHUNK_SIZE; j++) {
            Vec2i tile = {static_cast<int64_t>(x0 + i), static_cast<int64_t>(y0 + j)};
            Biome own_biome = get_biome_type(tile, seed);
            int64_t d = edge_distance(i, j);
            const Biome* chosen = &chunk_biome;
            // Blends the borders between chunks: about all tiles at distance 0 follow their own
            // biome, then 75%, 50% and 25% at distances 1, 2 and 3. From 4 on the threshold is at
            // least 1, which no hash exceeds.
            if (d < 4 && hash_noise(tile.x, tile.y, seed) > own_biome_threshold(d)) chosen = &own_biome;
            chunk.tiles[i][j] = generate_tile(tile, seed, *chosen);
        }
    }
    return chunk;
}

// --- Steps in between ---

int64_t layer_seed(NoiseLayer layer, int64_t seed) {
    // Added as unsigned, since signed overflow would be undefined for a seed near the limits.
    return static_cast<int64_t>(static_cast<uint64_t>(seed) + static_cast<uint64_t>(layer.seed_offset));
}

// generate_chunk repeats this conversion and multiplication in double; both must change together
// or their tiles differ.
float sample_layer(NoiseLayer layer, Vec2i position, int64_t seed) {
    double x = static_cast<double>(position.x) * layer.scale;
    double y = static_cast<double>(position.y) * layer.scale;
    return noise::noise_2d(layer_seed(layer, seed), x, y);
}

}  // namespace game
