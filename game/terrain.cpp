// terrain.cpp: biomes and generation.
#include "game/terrain.h"

namespace game {

Chunk generate_chunk(Vec2i position, int64_t) {
    Chunk chunk;
    chunk.position = position;
    return chunk;
}

}  // namespace game
