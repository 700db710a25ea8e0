// tiles.cpp: lookups into the tile catalogue and its collections, and the text forms of the tile
// enumerations.
#include "core/tiles.h"

#include <cstring>

#include "core/text.h"

namespace game {

const TileKind* find_tile_kind(const Tile& tile) {
    for (const TileKind& kind : tile_kinds) {
        if (std::memcmp(&kind.tile, &tile, sizeof(Tile)) == 0) return &kind;
    }
    return nullptr;
}

const Collection* collection_of(const Tile& tile) {
    // Read as a byte: only 1 counts as true, whatever a chunk file put there.
    unsigned char interactable;
    std::memcpy(&interactable, &tile.interactable, 1);
    if (interactable != 1 || tile.interaction == NONE) return nullptr;
    for (const Collection& collection : collections) {
        if (collection.interaction == tile.interaction) return &collection;
    }
    return nullptr;
}

std::string collected_line(const Collection& collection, Vec2i position) {
    std::string line = collection.words;
    const size_t at = line.find("%v");
    if (at != std::string::npos) line.replace(at, 2, to_text(position));
    return line;
}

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
