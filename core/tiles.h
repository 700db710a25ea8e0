// tiles.h: the tile catalogue, one table of every tile kind that the generator, the player, the atlas
// tool, the map and the tests read, and the record a cell of the world holds: 23 bytes, stored whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include <raylib.h>

#include "core/math.h"

namespace game {

// --- What a cell holds ---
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

// --- The catalogue ---
// A kind's name is how the tests, the atlas tool's scenes and the map's notes call it; cells receive
// copies of its tile. A new kind is a new row here and its art in tools/make_atlas.cpp.
struct TileKind {
    const char* name;
    Tile tile;
};

// clang-format off
inline constexpr TileKind tile_kinds[] = {
    {"nothing",       {{0, 0},  {0, 0, 0, 255},      NOTHING, false, NONE}},
    {"grass",         {{5, 0},  {50, 120, 25, 255},  FOLIAGE, false, NONE}},
    {"tree",          {{0, 1},  {10, 60, 15, 255},   SOLID,   true,  TREE}},
    {"double tree",   {{3, 2},  {10, 60, 15, 255},   SOLID,   true,  TREE}},
    {"water",         {{19, 1}, {5, 10, 70, 255},    WATER,   false, NONE}},
    {"shallow water", {{19, 1}, {5, 40, 80, 255},    WATER,   false, NONE}},
    {"cactus",        {{6, 1},  {5, 40, 0, 255},     SOLID,   false, NONE}},
    {"dead bush",     {{6, 2},  {145, 100, 30, 255}, FOLIAGE, false, NONE}},
};
// clang-format on

// The row of that name, and its place; a name not in the table does not compile.
consteval uint8_t tile_kind_row(std::string_view name) {
    for (size_t row = 0; row < std::size(tile_kinds); row++) {
        if (name == tile_kinds[row].name) return static_cast<uint8_t>(row);
    }
    throw "no tile kind of that name";
}
consteval const TileKind& tile_kind(std::string_view name) { return tile_kinds[tile_kind_row(name)]; }

// The names generation places and collection puts back.
inline constexpr const Tile& nothing_tile = tile_kind("nothing").tile;
inline constexpr const Tile& grass_tile = tile_kind("grass").tile;
inline constexpr const Tile& tree_tile = tile_kind("tree").tile;
inline constexpr const Tile& double_tree_tile = tile_kind("double tree").tile;
inline constexpr const Tile& water_tile = tile_kind("water").tile;
inline constexpr const Tile& shallow_water_tile = tile_kind("shallow water").tile;
inline constexpr const Tile& cactus_tile = tile_kind("cactus").tile;
inline constexpr const Tile& dead_bush_tile = tile_kind("dead bush").tile;

// The kind a tile is a copy of, field for field; null for a tile no kind has (a damaged file).
const TileKind* find_tile_kind(const Tile& tile);

// --- Collection ---
// What the interact mode does to a tile, chosen by its `interaction` field alone (a chunk file
// supplies the records, so nothing asks which kind a tile was copied from).
struct Collection {
    InteractionType interaction;
    const char* words;  // the line printed, %v standing for the tile's position
    const Tile& left;   // what the cell holds afterwards
};

inline constexpr Collection collections[] = {
    {TREE, "Collected Tree from %v", nothing_tile},
};

// The collection of a tile in the interact mode: only an interactable tile whose interaction has a
// row; null otherwise (an interactable byte other than 1 counts as false).
const Collection* collection_of(const Tile& tile);
std::string collected_line(const Collection& collection, Vec2i position);

// The row of an interaction; one without a row does not compile where a constant is asked for.
consteval const Collection& collection_for(InteractionType interaction) {
    for (const Collection& collection : collections) {
        if (collection.interaction == interaction) return collection;
    }
    throw "no collection for that interaction";
}
// --- The player figure ---
// Drawn over the tiles from this cell with this tint, never stored in a chunk.
struct AtlasLook {
    Vec2i cell;
    Color tint;
};
inline constexpr AtlasLook player_look = {{25, 0}, {30, 100, 120, 255}};

}  // namespace game
