// world.h: the world record and its cache of loaded chunks, the one place that decides when a chunk
// is saved. A Chunk& or Tile& handed out here is valid only until the cache next inserts or erases.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "core/chunk.h"
#include "core/math.h"
#include "core/store.h"
#include "core/tiles.h"

namespace game {

struct World {
    std::string data_path;                    // e.g. data/worlds/test_world
    std::unordered_map<Vec2i, Chunk> chunks;  // cached chunks by chunk coordinates
    int64_t seed = 0;
    ChunkStore store;
    std::chrono::steady_clock::time_point next_retry = {};  // when failed saves are tried again
};

// --- World and cache ---
World create_world(const std::string& name, int64_t seed);   // and its folders, when missing
World world_at(const std::string& data_path, int64_t seed);  // the record alone, touching no file
Chunk& get_chunk(World& world, Vec2i position);
Chunk& get_chunk_from_world_pos(World& world, Vector2 pos);  // pos in tile units
Tile& get_world_tile(World& world, Vec2i position);
Tile& get_chunk_tile(Chunk& chunk, int64_t x, int64_t y);
void set_chunk_tile(Chunk& chunk, const Tile& tile, int64_t x, int64_t y);
// And asks for the chunk's save at once: whether that save is done or under way (else the change waits
// in memory for its next try).
bool set_tile(World& world, const Tile& tile, Vec2i position);
// What the cache holds, without loading: null when it is not cached.
const Chunk* find_chunk(const World& world, Vec2i position);

// --- Saving ---
// Read from its file, else generated and saved at once.
Chunk load_chunk(Vec2i position, World& world);
bool save_chunk(const Chunk& chunk, World& world);  // to the file of chunk.position
// To the file of position: the cache saves under its own key, so a chunk file copied under another
// name never overwrites the chunk it came from.
bool save_chunk_at(const Chunk& chunk, Vec2i position, World& world);
// Whether it left the cache: a chunk whose change is not on disk yet stays.
bool unload_chunk(Vec2i position, World& world);
// Loads the square of chunks `radius` around centre, saves and drops every other cached chunk, and
// tries again every change not on disk yet.
void keep_chunks_around(World& world, Vec2i centre, int64_t radius);
// The ring just outside the square `radius` around centre, which a next step can bring in, read ahead
// in spare time so that the step finds it read.
void read_ring_ahead(World& world, Vec2i centre, int64_t radius);
// Once a second, without a step: every cached change whose last save failed is tried again, so that
// a disk that recovers takes it (and its line is printed) while the player stands still.
void retry_failed_saves(World& world, std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
// Why data_path is no directory to keep the world in, naming the first part of the path that is not
// one; empty when it is one.
std::string world_folder_problem(const World& world);
// Every cached chunk; false when one failed, and without writing anything when the world's folder is
// gone (world_folder_problem).
bool save_world(World& world);
// Empty once the world is this game's; else the one line saying why not (another game holds it, or
// it cannot be locked at all), having written and removed nothing.
std::string lock_world(World& world);
// A start in steps, so that nothing is made before the game may play. First, making nothing: why a
// folder of the world's path can neither be used nor made (empty when it can), and the claim
// (claim_chunk_store), empty or the refusal. Then the folders made (true when the world's own was),
// and the claim kept as the world's lock, which says that the world's folder was made.
std::string world_folder_cannot_be_made(const World& world);
std::string claim_world(World& world);
// As create_world makes them, silently, each new folder's name flushed in its parent; why a flush
// failed in `unflushed`, empty when none did.
bool make_world_folders(const World& world, std::string* unflushed = nullptr);
std::string keep_claimed_world(World& world, bool made);
// After the lock: saves what the journal of the last game holds, sweeps what interrupted saves left,
// and hands durable saves to the writer thread.
void open_world_store(World& world);
// Lets every save under way land and tries once more what a failing disk kept: false, with
// CHANGES_LOST handed over, when changes are lost.
bool close_world(World& world);

}  // namespace game
