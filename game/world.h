// world.h: the world record, its cache of loaded chunks, and the drawing of them. A Chunk& or Tile&
// handed out here is valid only until the cache next inserts or erases.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include <raylib.h>

#include "game/chunk.h"
#include "game/chunk_file.h"
#include "game/math.h"
#include "game/tiles.h"

namespace game {

// --- Records ---
struct World {
    std::string data_path;                    // e.g. data/worlds/test_world
    std::unordered_map<Vec2i, Chunk> chunks;  // cached chunks by chunk coordinates
    int64_t seed = 0;
    ChunkStorage storage;
    // The world's lock file while this game holds the world; closed, and so released, with the last
    // copy of the record, or by the kernel when the process ends however it ends.
    std::shared_ptr<const int> lock;
};

extern World world;

// --- World and cache ---
bool is_directory(const std::string& path);  // follows links: a link to a directory counts as one
World create_world(const std::string& name, int64_t seed);
Chunk& get_chunk(World& world, Vec2i position);
Chunk& get_chunk_from_world_pos(World& world, Vector2 pos);  // pos in tile units
Tile& get_world_tile(World& world, Vec2i position);
Tile& get_chunk_tile(Chunk& chunk, int64_t x, int64_t y);
void set_chunk_tile(Chunk& chunk, const Tile& tile, int64_t x, int64_t y);
void set_tile(World& world, const Tile& tile, Vec2i position);  // and asks for the chunk's save at once
void unload_chunk(Vec2i position, World& world);
void save_world(World& world);  // ends the process when data_path is gone
// Ends the process, having written and removed nothing, when another game holds the world.
void lock_world(World& world);
// Tries again every cached chunk that holds a change not yet on disk; true when none is left. With
// the chunk writer stopped, so that each try is over when it returns.
bool save_unsaved_changes(World& world);

// --- Drawing ---
// Every non-NOTHING tile that the camera can show on the current screen; the same picture as
// draw_world_unculled, which draws every tile of every cached chunk.
void draw_world(const World& world, const Camera2D& camera);
void draw_world_unculled(const World& world);

}  // namespace game
