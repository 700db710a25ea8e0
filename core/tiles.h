// tiles.h: the tile catalogue, what a cell of the world holds, and the one table of atlas cells and
// tints that the game and the atlas tool read. A chunk stores full copies of these 23-byte records.
#pragma once

#include <cstdint>

#include <raylib.h>

#include "core/math.h"

namespace game {

enum TileType : uint8_t {
    NOTHING = 0,  // empty ground, not drawn
    SOLID = 1,    // the player cannot step onto it
    FOLIAGE = 2,  // plain ground cover
    WATER = 3,    // slows the player
};

enum InteractionType : uint8_t {
    NONE = 0,
    TREE = 1,  // collected in the interact mode
};

// Packed: chunk files store exactly these five fields, 23 bytes per tile.
struct __attribute__((packed)) Tile {
    Vec2i atlas_pos;  // column and row of the atlas cell
    Color color;      // tint the cell is drawn with
    TileType type;
    bool interactable;
    InteractionType interaction;
};
static_assert(sizeof(Tile) == 23);

const char* to_text(TileType type);  // an unknown value (a damaged file) reads as its number
const char* to_text(InteractionType interaction);

extern const Tile nothing_tile;
extern const Tile grass_tile;
extern const Tile tree_tile;
extern const Tile double_tree_tile;
extern const Tile water_tile;
extern const Tile shallow_water_tile;
extern const Tile cactus_tile;
extern const Tile dead_bush_tile;

// The player figure: drawn over the tiles from this cell with this tint, never stored in a chunk.
struct AtlasLook {
    Vec2i cell;
    Color tint;
};
extern const AtlasLook player_look;

}  // namespace game
