// world.cpp: the world record and its chunk cache. A Tile& or Chunk& handed out here is valid only
// until the cache next inserts or erases. The cache saves each chunk under the key it was loaded by.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "game/text.h"
#include "game/world.h"

namespace game {

bool is_directory(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

World create_world(const std::string& name, int64_t seed) {
    World world;
    world.data_path = "data/worlds/" + name;
    world.seed = seed;
    if (!is_directory(world.data_path)) {
        print_line(stdout, "Data dir: " + world.data_path + " does not exist");
        mkdir(world.data_path.c_str(), 0775);
    }
    const std::string chunks = world.data_path + "/chunks";
    if (!is_directory(chunks)) mkdir(chunks.c_str(), 0775);
    remove_chunk_temporaries(world);
    return world;
}

Chunk& get_chunk(World& world, Vec2i position) {
    auto entry = world.chunks.find(position);
    if (entry == world.chunks.end()) entry = world.chunks.emplace(position, load_chunk(position, world)).first;
    return entry->second;
}

Chunk& get_chunk_from_world_pos(World& world, Vector2 pos) { return get_chunk(world, world_pos_to_chunk_pos(pos)); }

Tile& get_world_tile(World& world, Vec2i position) {
    const Vec2i local = get_local_chunk_pos(position);
    return get_chunk_tile(get_chunk(world, tile_to_chunk_pos(position)), local.x, local.y);
}

Tile& get_chunk_tile(Chunk& chunk, int64_t x, int64_t y) { return chunk.tiles[x][y]; }

void set_chunk_tile(Chunk& chunk, const Tile& tile, int64_t x, int64_t y) { chunk.tiles[x][y] = tile; }

void set_tile(World& world, const Tile& tile, Vec2i position) {
    const Vec2i key = tile_to_chunk_pos(position);
    Chunk& chunk = get_chunk(world, key);
    const Vec2i local = get_local_chunk_pos(position);
    set_chunk_tile(chunk, tile, local.x, local.y);
    save_chunk_at(chunk, key, world);
}

void unload_chunk(Vec2i position, World& world) {
    auto entry = world.chunks.find(position);
    if (entry == world.chunks.end()) return;
    // A chunk whose save failed stays cached, so that its changes survive until a later sweep
    // manages to write them.
    if (save_chunk_at(entry->second, position, world)) {
        world.chunks.erase(entry);
        forget_chunk_file(world, position);
    }
}

void save_world(World& world) {
    if (!is_directory(world.data_path)) {
        print_line(stderr, "World has invalid data_path");
        std::exit(EXIT_FAILURE);
    }
    for (const auto& [key, chunk] : world.chunks) save_chunk_at(chunk, key, world);
}

}  // namespace game
