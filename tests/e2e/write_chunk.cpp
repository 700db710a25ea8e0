// write_chunk: writes a chunk file of plain grass for the end-to-end tests, optionally with trees.
// Usage: write_chunk WORLD_DIR CX CY [LX LY]...   (each LX LY pair becomes a tree)
#include <cstdio>
#include <cstdlib>

#include "core/store_folder.h"

int main(int argc, char** argv) {
    if (argc < 4 || argc % 2 != 0) {
        std::fprintf(stderr, "usage: write_chunk WORLD_DIR CX CY [LX LY]...\n");
        return 2;
    }
    game::ChunkStore store = game::open_folder_store(argv[1]);
    game::Chunk chunk;
    chunk.position = {std::atoll(argv[2]), std::atoll(argv[3])};
    for (auto& column : chunk.tiles)
        for (auto& tile : column) tile = game::grass_tile;
    for (int i = 4; i + 1 < argc; i += 2) chunk.tiles[std::atoi(argv[i])][std::atoi(argv[i + 1])] = game::tree_tile;
    return game::store_chunk(store, chunk.position, chunk, game::DURABLE) ? 0 : 1;
}
