// terrain_fast.cpp: generate_chunk, tile for tile the chunk of generate_chunk_reference, in a fraction
// of the time: noise is taken a column of tiles at a time, and only where its value is used.
#include <cstddef>

#include "game/terrain.h"
#include "noise/noise.h"

namespace game {
namespace {

// A tile's biome detail sample is its coarse tile sample, so it is taken once.
static_assert(DETAIL_LAYER.seed_offset == COARSE_LAYER.seed_offset && DETAIL_LAYER.scale == COARSE_LAYER.scale);
static_assert(MID_LAYER.scale == HUMIDITY_LAYER.scale && MID_LAYER.scale == TEMPERATURE_LAYER.scale);

constexpr int64_t RING_WIDTH = 4;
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

void sample_column(int64_t seed, NoiseLayer layer, double x, const double* y, float* out) {
    double xs[CHUNK_SIZE];
    for (double& value : xs) value = x * layer.scale;
    noise::noise_2d_batch(layer_seed(layer, seed), xs, y, out, CHUNK_SIZE);
}

}  // namespace

Chunk generate_chunk(Vec2i position, int64_t seed) {
    Chunk chunk = {};
    chunk.position = position;
    // Wrapping on purpose, as in the reference: every chunk coordinate is valid, however far out.
    uint64_t x0 = static_cast<uint64_t>(position.x) * CHUNK_SIZE;
    uint64_t y0 = static_cast<uint64_t>(position.y) * CHUNK_SIZE;
    Vec2i centre = {static_cast<int64_t>(x0 + CHUNK_SIZE / 2), static_cast<int64_t>(y0 + CHUNK_SIZE / 2)};
    const Biome& chunk_biome = biome_from_samples(sample_biome(centre, seed));
    chunk.biome_id = chunk_biome.id;

    double coarse_y[CHUNK_SIZE], medium_y[CHUNK_SIZE], fine_y[CHUNK_SIZE];
    for (int64_t j = 0; j < CHUNK_SIZE; j++) {
        double y = static_cast<double>(static_cast<int64_t>(y0 + j));
        coarse_y[j] = y * COARSE_LAYER.scale;
        medium_y[j] = y * MEDIUM_LAYER.scale;
        fine_y[j] = y * FINE_LAYER.scale;
    }

    OwnBiomeTiles own;
    for (int64_t i = 0; i < CHUNK_SIZE; i++) {
        int64_t wx = static_cast<int64_t>(x0 + i);
        double x = static_cast<double>(wx);
        float coarse[CHUNK_SIZE], medium[CHUNK_SIZE], fine[CHUNK_SIZE];
        sample_column(seed, COARSE_LAYER, x, coarse_y, coarse);
        sample_column(seed, MEDIUM_LAYER, x, medium_y, medium);
        sample_column(seed, FINE_LAYER, x, fine_y, fine);
        for (int64_t j = 0; j < CHUNK_SIZE; j++) {
            int64_t wy = static_cast<int64_t>(y0 + j);
            TileSamples samples = derive_tile_samples(hash_noise(wx, wy, seed), coarse[j], medium[j], fine[j]);
            int64_t d = edge_distance(i, j);
            if (d < RING_WIDTH && samples.h > own_biome_threshold(d)) {
                size_t k = own.count++;
                own.i[k] = static_cast<int8_t>(i);
                own.j[k] = static_cast<int8_t>(j);
                own.samples[k] = samples;
                double y = static_cast<double>(wy);
                own.base_x[k] = x * BASE_LAYER.scale;
                own.base_y[k] = y * BASE_LAYER.scale;
                own.climate_x[k] = x * MID_LAYER.scale;
                own.climate_y[k] = y * MID_LAYER.scale;
            } else {
                chunk.tiles[i][j] = tile_for_type(chunk_biome.type, samples);
            }
        }
    }

    float base[RING_TILES], mid[RING_TILES], hum[RING_TILES], temp[RING_TILES];
    noise::noise_2d_batch(layer_seed(BASE_LAYER, seed), own.base_x, own.base_y, base, own.count);
    noise::noise_2d_batch(layer_seed(MID_LAYER, seed), own.climate_x, own.climate_y, mid, own.count);
    noise::noise_2d_batch(layer_seed(HUMIDITY_LAYER, seed), own.climate_x, own.climate_y, hum, own.count);
    noise::noise_2d_batch(layer_seed(TEMPERATURE_LAYER, seed), own.climate_x, own.climate_y, temp, own.count);
    for (size_t k = 0; k < own.count; k++) {
        const TileSamples& samples = own.samples[k];
        const Biome& own_biome =
            biome_from_samples(derive_biome_samples(base[k], mid[k], hum[k], temp[k], samples.coarse));
        chunk.tiles[own.i[k]][own.j[k]] = tile_for_type(own_biome.type, samples);
    }
    return chunk;
}

}  // namespace game
