// world.h: the world record, its cache of loaded chunks, and the chunk files behind it.
// A Chunk& or Tile& handed out here is valid only until the cache next inserts or erases.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "game/math.h"
#include "game/tiles.h"

namespace game {

// --- Records ---
struct Chunk {
    Vec2i position = {};                      // chunk coordinates
    Tile tiles[CHUNK_SIZE][CHUNK_SIZE] = {};  // indexed [x][y]
    int32_t biome_id = 0;
};

struct World {
    std::string data_path;                    // e.g. data/worlds/test_world
    std::unordered_map<Vec2i, Chunk> chunks;  // cached chunks by chunk coordinates
    int64_t seed = 0;
    std::unordered_set<std::string> failing_files;  // chunk files whose last save failed, reported once
    // Per cached chunk's file, a digest of the bytes this run last read from it (when it was exactly
    // CHUNK_FILE_SIZE long) or wrote to it: saving those same bytes again needs no flush.
    std::unordered_map<std::string, uint64_t> known_files;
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
void set_tile(World& world, const Tile& tile, Vec2i position);  // and saves the chunk at once
void unload_chunk(Vec2i position, World& world);
void save_world(World& world);  // ends the process when data_path is gone

// --- Chunk files ---
constexpr size_t CHUNK_FILE_SIZE = 23572;

std::string chunk_file_path(const World& world, Vec2i position);  // e.g. .../chunks/-1_2.chunk
bool save_chunk(const Chunk& chunk, World& world);                // false (and one line on stderr) on failure
// To the file of position, whatever chunk.position says: the cache saves under its own key, so a
// chunk file copied under another name never overwrites the chunk it came from.
bool save_chunk_at(const Chunk& chunk, Vec2i position, World& world);
Chunk load_chunk(Vec2i position, World& world);     // read, or generated and saved; damaged files moved aside
void remove_chunk_temporaries(const World& world);  // left behind by saves that a crash cut short

// --- Drawing ---
// Every non-NOTHING tile that the camera can show on the current screen; the same picture as
// draw_world_unculled, which draws every tile of every cached chunk.
void draw_world(const World& world, const Camera2D& camera);
void draw_world_unculled(const World& world);

}  // namespace game
