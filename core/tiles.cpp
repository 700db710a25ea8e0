// tiles.cpp: the eight ready-made tile records that generation places and collection puts back, the
// player's look, and the text forms of the tile enumerations.
#include "core/tiles.h"

#include "core/text.h"

namespace game {

const Tile nothing_tile = {{0, 0}, {0, 0, 0, 255}, NOTHING, false, NONE};
const Tile grass_tile = {{5, 0}, {50, 120, 25, 255}, FOLIAGE, false, NONE};
const Tile tree_tile = {{0, 1}, {10, 60, 15, 255}, SOLID, true, TREE};
const Tile double_tree_tile = {{3, 2}, {10, 60, 15, 255}, SOLID, true, TREE};
const Tile water_tile = {{19, 1}, {5, 10, 70, 255}, WATER, false, NONE};
const Tile shallow_water_tile = {{19, 1}, {5, 40, 80, 255}, WATER, false, NONE};
const Tile cactus_tile = {{6, 1}, {5, 40, 0, 255}, SOLID, false, NONE};
const Tile dead_bush_tile = {{6, 2}, {145, 100, 30, 255}, FOLIAGE, false, NONE};

const AtlasLook player_look = {{25, 0}, {30, 100, 120, 255}};

const char* to_text(TileType type) {
    switch (type) {
        case NOTHING: return "NOTHING";
        case SOLID: return "SOLID";
        case FOLIAGE: return "FOLIAGE";
        case WATER: return "WATER";
    }
    return text_format("%d", static_cast<int>(type));
}

const char* to_text(InteractionType interaction) {
    switch (interaction) {
        case NONE: return "NONE";
        case TREE: return "TREE";
    }
    return text_format("%d", static_cast<int>(interaction));
}

}  // namespace game
