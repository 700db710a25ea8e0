// same_chunk.h: tiles and chunks compared field by field, the one comparison the tests share; a
// failing chunk comparison names the first tile that differs rather than all 1,024.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/chunk.h"
#include "core/tiles.h"

// Compares color channel by channel, so a difference in alpha alone already makes two tiles
// differ: {1, 2, 3, 4} is not {1, 2, 3, 5}.
inline bool same_tile(const game::Tile& a, const game::Tile& b) {
    return a.atlas_pos == b.atlas_pos && a.color.r == b.color.r && a.color.g == b.color.g && a.color.b == b.color.b &&
           a.color.a == b.color.a && a.type == b.type && a.interactable == b.interactable &&
           a.interaction == b.interaction;
}

// Prints the same fields that same_tile compares, so whatever made it return false shows up in the
// text. A field added to one belongs in the other too. Type and interaction appear as numbers.
inline std::string describe(const game::Tile& tile) {
    return "atlas (" + std::to_string(tile.atlas_pos.x) + ", " + std::to_string(tile.atlas_pos.y) + ") color (" +
           std::to_string(tile.color.r) + ", " + std::to_string(tile.color.g) + ", " + std::to_string(tile.color.b) +
           ", " + std::to_string(tile.color.a) + ") type " + std::to_string(tile.type) + " interactable " +
           std::to_string(tile.interactable) + " interaction " + std::to_string(tile.interaction);
}

// Returns an AssertionResult rather than a bool so that EXPECT_TRUE and ASSERT_TRUE print the
// reason. The order of arguments matters only for the message, which calls the second one
// expected. Position and biome come first, and the first difference ends the comparison.
inline testing::AssertionResult same_chunk(const game::Chunk& actual, const game::Chunk& expected) {
    if (actual.position != expected.position) {
        return testing::AssertionFailure()
               << "position (" << actual.position.x << ", " << actual.position.y << "), expected ("
               << expected.position.x << ", " << expected.position.y << ")";
    }
    if (actual.biome_id != expected.biome_id) {
        return testing::AssertionFailure() << "biome " << actual.biome_id << ", expected " << expected.biome_id;
    }
    // The tile reported is the one with the lowest x, then the lowest y: [0][31] comes before
    // [1][0].
    for (int64_t x = 0; x < game::CHUNK_SIZE; x++) {
        for (int64_t y = 0; y < game::CHUNK_SIZE; y++) {
            if (!same_tile(actual.tiles[x][y], expected.tiles[x][y])) {
                return testing::AssertionFailure()
                       << "tile [" << x << "][" << y << "]: " << describe(actual.tiles[x][y]) << ", expected "
                       << describe(expected.tiles[x][y]);
            }
        }
    }
    return testing::AssertionSuccess();
}
