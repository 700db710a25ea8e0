// catalogue_chunk: writes chunk (0, 0) of a world with every tile of the catalogue in turn along each
// row, shifted by three from one row to the next, so that each kind lies beside every other.
// Usage: catalogue_chunk WORLD_DIR
#include <cstdio>

#include "core/store_folder.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: catalogue_chunk WORLD_DIR\n");
        return 2;
    }
    const game::Tile* const kinds[] = {&game::nothing_tile,     &game::grass_tile,    &game::tree_tile,
                                       &game::double_tree_tile, &game::water_tile,    &game::shallow_water_tile,
                                       &game::cactus_tile,      &game::dead_bush_tile};
    constexpr int KINDS = sizeof kinds / sizeof kinds[0];
    game::ChunkStore store = game::open_folder_store(argv[1]);
    game::Chunk chunk;
    chunk.position = {0, 0};
    for (int x = 0; x < game::CHUNK_SIZE; x++)
        for (int y = 0; y < game::CHUNK_SIZE; y++) chunk.tiles[x][y] = *kinds[(x + 3 * y) % KINDS];
    return game::store_chunk(store, chunk.position, chunk, game::DURABLE) ? 0 : 1;
}
