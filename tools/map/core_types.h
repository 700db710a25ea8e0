// core_types.h: the core's types and constants that the map speaks in, named once here; the core's
// procedures are called by their full name (game::generate_chunk), so a call says whose it is.
#pragma once

#include "core/chunk.h"
#include "core/chunk_read.h"
#include "core/math.h"
#include "core/terrain.h"
#include "core/tiles.h"

namespace tarnel_map {

using game::Biome;
using game::Chunk;
using game::CHUNK_SIZE;
using game::ChunkFileRead;
using game::NOTHING;
using game::Tile;
using game::TILE_SIZE;
using game::Vec2i;

}  // namespace tarnel_map
