// reference_terrain.h: the straightforward chunk generator, the rule applied to one tile after
// another, which the terrain tests and benchmarks hold generate_chunk against.
#pragma once

#include <cstdint>

#include "core/chunk.h"
#include "core/math.h"

namespace game {

// Every noise sample of every tile, whether its value is used or not.
Chunk generate_chunk_reference(Vec2i position, int64_t seed);

}  // namespace game
