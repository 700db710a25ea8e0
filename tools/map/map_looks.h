// map_looks.h: what each tile of a chunk shows on the map, in 8 bytes, and the drawing of rows of
// pixels from it. Kept for a whole row of chunks while its pixel rows are drawn in bands, so that a
// chunk is generated once however many bands cross it.
#pragma once

#include <array>
#include <cstdint>

#include "tools/map/atlas_image.h"
#include "tools/map/core_types.h"
#include "tools/map/png_stream.h"

namespace tarnel_map {

// What each tile of a chunk shows, row by row ([y * CHUNK_SIZE + x]). Below TILE_SIZE pixels a tile (and
// for the biomes) rgb holds each tile's pixel, so that a row of pixels is drawn by copying and a row of
// chunks in flight moves little more than its pixels between the thread that fills it and the threads
// that draw it; the cells go untouched. At TILE_SIZE, the cell's (u, v) is the top-left texel in the
// atlas and the tint multiplies it; a tint of alpha 0 draws black, as NOTHING does. No default values:
// the rows in flight are allocated untouched, so that their pages are first written by the threads that
// fill them rather than cleared by one thread before work starts.
struct AtlasCell {
    uint16_t u, v;
};

struct ChunkLooks {
    union {
        std::array<uint8_t, CHUNK_SIZE * CHUNK_SIZE * 3> rgb;  // without an atlas
        std::array<Color, CHUNK_SIZE * CHUNK_SIZE> tint;       // with one
        std::array<uint8_t, CHUNK_SIZE * CHUNK_SIZE> place;    // rgb as places in the map's palette
    };
    std::array<AtlasCell, CHUNK_SIZE * CHUNK_SIZE> cell;
};

// atlas: null below TILE_SIZE pixels a tile, which fills rgb; else tint and cell.
void looks_of_chunk(const Chunk& chunk, const AtlasImage* atlas, ChunkLooks& looks);
// Below TILE_SIZE with a palette: place, each tile's colour's place in it; false when one is missing.
bool places_of_chunk(const Chunk& chunk, const PngPalette& palette, ChunkLooks& looks);
void looks_of_biomes(Vec2i chunk, int64_t seed, ChunkLooks& looks);
// The biome of every tile of a chunk, row by row, as biome ids.
void biome_ids_of_chunk(Vec2i chunk, int64_t seed, int32_t ids[CHUNK_SIZE * CHUNK_SIZE]);

// One row of a chunk's pixels: row is 0 to CHUNK_SIZE * scale - 1; out takes CHUNK_SIZE * scale * 3
// bytes. columns: how many of the chunk's tile columns, from the left, are drawn (a band may cover
// part of a chunk). atlas: the one the looks were made with. grid brightens the chunk's top row and
// left column.
void draw_look_row(const ChunkLooks& looks, int64_t scale, const AtlasImage* atlas, bool grid, int64_t row,
                   int64_t first_column, int64_t columns, uint8_t* out);
// The same without an atlas, from a chunk's rgb alone, wherever it is kept.
void draw_rgb_row(const uint8_t* rgb, int64_t scale, bool grid, int64_t row, int64_t first_column, int64_t columns,
                  uint8_t* out);

// One row of a chunk's places (its looks' place, wherever it is kept), for a whole chunk's width: out
// takes CHUNK_SIZE * scale bytes. brighter:
// with the grid, the place of each place's colour brightened, or -1 when the palette lacks it; false
// then.
bool draw_place_row(const uint8_t* chunk_places, int64_t scale, const int16_t* brighter, int64_t row, uint8_t* out);

// The grid's mark on an RGB pixel.
void brighten(uint8_t* pixel);

// The colour a tile shows at a scale below TILE_SIZE: its tint over the game's black, or black.
Color map_tile_color(const Tile& tile);

}  // namespace tarnel_map
