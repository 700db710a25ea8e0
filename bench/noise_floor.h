// noise_floor.h: the noise that generating a chunk cannot do without, laid out for the batch, so that a
// benchmark can time it beside generate_chunk on the same chunk: the floor generation is held against.
// Header only, since bench/generate_time.cpp is also built outside CMake (scripts/web_bench.sh).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/terrain.h"
#include "noise/noise.h"

namespace bench {

constexpr size_t RING_TILES = 448;  // tiles of a chunk less than RING_WIDTH from an edge

// Every noise point of one chunk: the three tile samples of every tile, a column of 32 at a time; the
// four further biome samples of the ring tiles that follow their own biome; the five of the centre.
struct ChunkNoise {
    int64_t seed = 0;
    game::Vec2i centre = {};
    double column_x[3][game::CHUNK_SIZE][game::CHUNK_SIZE];
    double column_y[3][game::CHUNK_SIZE];
    size_t ring = 0;
    double base_x[RING_TILES], base_y[RING_TILES];
    double climate_x[RING_TILES], climate_y[RING_TILES];

    size_t evaluations() const { return 5 + 3 * game::CHUNK_SIZE * game::CHUNK_SIZE + 4 * ring; }
};

inline void fill_chunk_noise(game::Vec2i chunk, int64_t seed, ChunkNoise& noise) {
    using namespace game;
    const NoiseLayer tile_layers[3] = {COARSE_LAYER, MEDIUM_LAYER, FINE_LAYER};
    noise.seed = seed;
    noise.centre = chunk_tile_position(chunk, CHUNK_CENTRE, CHUNK_CENTRE);
    noise.ring = 0;
    for (int64_t i = 0; i < CHUNK_SIZE; i++) {
        for (int64_t j = 0; j < CHUNK_SIZE; j++) {
            const Vec2i tile = chunk_tile_position(chunk, i, j);
            const double x = static_cast<double>(tile.x);
            const double y = static_cast<double>(tile.y);
            for (int layer = 0; layer < 3; layer++) {
                noise.column_x[layer][i][j] = x * tile_layers[layer].scale;
                noise.column_y[layer][j] = y * tile_layers[layer].scale;
            }
            if (!follows_own_biome(edge_distance(i, j), hash_noise(tile.x, tile.y, seed))) continue;
            noise.base_x[noise.ring] = x * BASE_LAYER.scale;
            noise.base_y[noise.ring] = y * BASE_LAYER.scale;
            noise.climate_x[noise.ring] = x * MID_LAYER.scale;
            noise.climate_y[noise.ring] = y * MID_LAYER.scale;
            noise.ring++;
        }
    }
}

// All of the chunk's noise through the batch; returns a value that depends on every result.
inline float evaluate_chunk_noise(const ChunkNoise& noise) {
    using namespace game;
    const NoiseLayer tile_layers[3] = {COARSE_LAYER, MEDIUM_LAYER, FINE_LAYER};
    const NoiseLayer centre_layers[5] = {BASE_LAYER, MID_LAYER, HUMIDITY_LAYER, TEMPERATURE_LAYER, DETAIL_LAYER};
    float sum = 0;
    for (const NoiseLayer& layer : centre_layers) sum += sample_layer(layer, noise.centre, noise.seed);
    float column[CHUNK_SIZE];
    for (int64_t i = 0; i < CHUNK_SIZE; i++) {
        for (int layer = 0; layer < 3; layer++) {
            noise::noise_2d_batch(layer_seed(tile_layers[layer], noise.seed), noise.column_x[layer][i],
                                  noise.column_y[layer], column, CHUNK_SIZE);
            sum += column[i];
        }
    }
    if (noise.ring == 0) return sum;
    float ring[RING_TILES];
    noise::noise_2d_batch(layer_seed(BASE_LAYER, noise.seed), noise.base_x, noise.base_y, ring, noise.ring);
    sum += ring[noise.ring - 1];
    for (const NoiseLayer& layer : {MID_LAYER, HUMIDITY_LAYER, TEMPERATURE_LAYER}) {
        noise::noise_2d_batch(layer_seed(layer, noise.seed), noise.climate_x, noise.climate_y, ring, noise.ring);
        sum += ring[noise.ring - 1];
    }
    return sum;
}

}  // namespace bench
