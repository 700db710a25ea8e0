// chunk_file.h: one file of exactly 23,572 little-endian bytes per chunk, and what the game remembers
// of the files it read and wrote. A save never leaves a short or mixed file that loses a change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "game/chunk.h"
#include "game/math.h"

namespace game {

struct World;

constexpr size_t CHUNK_FILE_SIZE = 23572;

// --- Records ---
// What the world's chunk files are known to hold; kept and read by the chunk file procedures alone.
struct ChunkStorage {
    // Per cached chunk's file, a digest of the bytes this run last read from it (when it was exactly
    // CHUNK_FILE_SIZE long) or wrote to it: saving those same bytes again needs no flush.
    std::unordered_map<std::string, uint64_t> digests;
    std::unordered_set<std::string> failing;  // files whose last save failed, reported once
};

// A chunk file as read: the chunk, or why a file of that name cannot be used. Neither is set when
// there is no such file.
struct ChunkFileRead {
    std::optional<Chunk> chunk;
    std::string damage;
};

// --- Reading, without changing anything ---
ChunkFileRead read_chunk_file(const std::string& path);
std::string chunk_file_name(Vec2i position);  // e.g. -1_2.chunk

// --- The world's chunk files ---
std::string chunk_file_path(const World& world, Vec2i position);  // e.g. .../chunks/-1_2.chunk
// Read, or generated and saved at once; a damaged file is moved aside first.
Chunk load_chunk(Vec2i position, World& world);
bool save_chunk(const Chunk& chunk, World& world);  // false (and one line on stderr) on failure
// To the file of position, whatever chunk.position says: the cache saves under its own key, so a
// chunk file copied under another name never overwrites the chunk it came from.
bool save_chunk_at(const Chunk& chunk, Vec2i position, World& world);
// What the file of position holds is worth knowing only while its chunk may be saved again.
void forget_chunk_file(World& world, Vec2i position);
void remove_chunk_temporaries(const World& world);  // left behind by saves that a crash cut short

}  // namespace game
