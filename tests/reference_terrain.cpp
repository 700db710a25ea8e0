// reference_terrain.cpp: the chunk generator as the rule reads, one tile after another.
#include "tests/reference_terrain.h"

#include "core/terrain.h"

namespace game {

// Samples the biome at the chunk's centre tile as the default for the whole chunk, then lets each
// tile take its own biome instead, depending on its distance from the edge and its hash noise.
Chunk generate_chunk_reference(Vec2i position, int64_t seed) {
    Chunk chunk = {};
    chunk.position = position;
    Biome chunk_biome = get_biome_type(chunk_tile_position(position, CHUNK_CENTRE, CHUNK_CENTRE), seed);
    chunk.biome_id = chunk_biome.id;

    for (int64_t i = 0; i < CHUNK_SIZE; i++) {
        for (int64_t j = 0; j < CHUNK_SIZE; j++) {
            Vec2i tile = chunk_tile_position(position, i, j);
            Biome own_biome = get_biome_type(tile, seed);
            const Biome* chosen = &chunk_biome;
            // The pointer may aim at own_biome, which lives for one iteration, so it restarts from
            // chunk_biome each time.
            if (follows_own_biome(edge_distance(i, j), hash_noise(tile.x, tile.y, seed))) chosen = &own_biome;
            chunk.tiles[i][j] = generate_tile(tile, seed, *chosen);
        }
    }
    return chunk;
}

}  // namespace game
