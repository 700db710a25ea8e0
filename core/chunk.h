// chunk.h: the chunk record, 32 by 32 tiles and the id of the biome at its centre tile. A plain value
// with nothing inside that refers elsewhere: copied whole when generated, loaded or cached. `Chunk c;`
// leaves the tiles unset, for the generator and the reader that write every one; `Chunk c = {};` clears them.
#pragma once

#include <cstdint>

#include "core/math.h"
#include "core/tiles.h"

namespace game {

struct Chunk {
    Vec2i position = {};                      // chunk coordinates
    Tile tiles[CHUNK_SIZE][CHUNK_SIZE];       // indexed [x][y]
    int32_t biome_id = 0;                     // the centre tile's; ring tiles may have grown another's
};

}  // namespace game
