// map_looks.h: what each tile of a chunk shows on the map, in 8 bytes, and the drawing of rows of
// pixels from it. Kept for a whole row of chunks while its pixel rows are drawn in bands, so that a
// chunk is generated once however many bands cross it.
#pragma once

#include <array>
#include <cstdint>

#include "game/chunk.h"
#include "game/math.h"
#include "tools/map/atlas_image.h"

namespace game {

// Below TILE_SIZE pixels a tile the tint is the flat colour; at TILE_SIZE, (u, v) is the top-left
// texel of its atlas cell and the tint multiplies it. A tint of alpha 0 draws black, as NOTHING does.
struct TileLook {
    uint16_t u = 0, v = 0;
    Color tint = {0, 0, 0, 0};
};

using ChunkLooks = std::array<TileLook, CHUNK_SIZE * CHUNK_SIZE>;  // row by row: [y * CHUNK_SIZE + x]

// atlas: null below TILE_SIZE pixels a tile.
void looks_of_chunk(const Chunk& chunk, const AtlasImage* atlas, ChunkLooks& looks);
void looks_of_biomes(Vec2i chunk, int64_t seed, ChunkLooks& looks);
// The biome of every tile of a chunk, row by row, as biome ids.
void biome_ids_of_chunk(Vec2i chunk, int64_t seed, int32_t ids[CHUNK_SIZE * CHUNK_SIZE]);

// One row of a chunk's pixels: row is 0 to CHUNK_SIZE * scale - 1; out takes CHUNK_SIZE * scale * 3
// bytes. columns: how many of the chunk's tile columns, from the left, are drawn (a band may cover
// part of a chunk). grid brightens the chunk's top row and left column.
void draw_look_row(const ChunkLooks& looks, int64_t scale, const AtlasImage* atlas, bool grid, int64_t row,
                   int64_t first_column, int64_t columns, uint8_t* out);

// The colour a tile shows at a scale below TILE_SIZE: its tint over the game's black, or black.
Color map_tile_color(const Tile& tile);

}  // namespace game
