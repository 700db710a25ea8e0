// terrain.h: the four biomes and the generation of chunks and tiles from the world seed.
// Bit-exact by design: chunk files hold tiles chosen here, and later chunks must join onto them.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include <raylib.h>

#include "game/math.h"
#include "game/tiles.h"
#include "game/world.h"

namespace game {

// --- Biomes ---
enum BiomeType : int64_t {
    GRASSLANDS = 0,
    FOREST = 1,
    LAKE = 2,
    DESERT = 3,
};

struct Biome {
    int32_t id = 0;  // key in biome_list and the value chunks keep in biome_id
    std::string name;
    BiomeType type = GRASSLANDS;  // which tile rule applies
    Color color = {0, 0, 0, 0};
};

extern const Biome grasslands_biome;
extern const Biome forest_biome;
extern const Biome desert_biome;
extern const Biome lake_biome;
extern const std::unordered_map<int32_t, Biome> biome_list;

Biome get_biome_type(Vec2i position, int64_t seed);  // the biome of a world tile
Biome get_biome_from_id(int32_t id);                 // all-zero record for an unknown id

// --- Generation ---
float hash_noise(int64_t x, int64_t y, int64_t seed);  // 0 to 1
Tile generate_tile(Vec2i position, int64_t seed, const Biome& biome);
Chunk generate_chunk(Vec2i position, int64_t seed);

}  // namespace game
