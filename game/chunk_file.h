// chunk_file.h: one file of exactly 23,572 little-endian bytes per chunk, and what the game remembers
// of the files it read and wrote. A save never leaves a short or mixed file, never writes through a
// link, and a change that cannot be saved stays in memory until it is, or is reported at quit. While
// the chunk writer runs, flushed saves are left to it and their outcome is taken in by
// collect_finished_saves.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "game/chunk.h"
#include "game/math.h"

namespace game {

struct World;

constexpr size_t CHUNK_FILE_SIZE = 23572;

// --- Records ---
// What the game knows of the world's chunk files beyond their bytes; kept and read by the chunk file
// procedures alone.
struct UnsavedChange {
    std::string why;      // why its last save failed, empty before the first failure
    uint64_t ticket = 0;  // the writer's save that holds the change, 0 while none does
};

struct ChunkStorage {
    // Cached chunks, by cache key, that hold a change their file does not, or not durably yet.
    std::unordered_map<Vec2i, UnsavedChange> unsaved;
    // Files that exist but could not be read: the chunk is played as generated, so saving it over
    // them could destroy what they hold.
    std::unordered_set<std::string> unreadable;
    std::set<std::string> failures;  // reasons saves in the chunk directory fail for, each reported once
};

// Why a file of a chunk's name gives no chunk.
enum ChunkFileDamage : uint8_t {
    NOT_DAMAGED = 0,  // a chunk, or no file at all
    NOT_A_CHUNK = 1,  // it cannot hold one: too short, a directory, a FIFO, a link to such a thing
    UNREADABLE = 2,   // it could not be read (permissions, an input/output error, ...): it may be fine
};

// A chunk file as read: the chunk, or why a file of that name cannot be used. Neither is set when
// there is no such file.
struct ChunkFileRead {
    std::optional<Chunk> chunk;
    std::string damage;
    ChunkFileDamage kind = NOT_DAMAGED;
};

// --- Reading, without changing anything ---
ChunkFileRead read_chunk_file(const std::string& path);
std::string chunk_file_name(Vec2i position);  // e.g. -1_2.chunk

// --- The world's chunk files ---
std::string chunk_file_path(const World& world, Vec2i position);  // e.g. .../chunks/-1_2.chunk
// The bytes of a save under way for it, else read, else generated and saved at once. A file that
// cannot hold a chunk is moved aside first; one that cannot be read is left as it is and never saved
// over.
Chunk load_chunk(Vec2i position, World& world);
// False when it failed at once; a save left to the writer is reported by collect_finished_saves.
bool save_chunk(const Chunk& chunk, World& world);
// To the file of position, whatever chunk.position says: the cache saves under its own key, so a
// chunk file copied under another name never overwrites the chunk it came from.
bool save_chunk_at(const Chunk& chunk, Vec2i position, World& world);
// Removes what saves that a crash cut short left behind, reading only the temporary directory; the
// temporaries of the older layout, beside the chunk files, are swept once, before that directory exists.
void remove_chunk_temporaries(const World& world);
// Takes in what the writer has carried out: a landed change is saved, a failed one is reported
// (once per reason) and kept to be tried again.
void collect_finished_saves(World& world);
// Until the writer has carried out every pending save, then collect_finished_saves: whether it did
// within the timeout.
bool wait_for_saves(World& world, std::chrono::milliseconds timeout = std::chrono::minutes(1));

// --- Changes not on disk yet ---
// The cached chunk of position now holds a change; the next successful save of it clears that.
void note_chunk_change(World& world, Vec2i position);
bool holds_unsaved_change(const World& world, Vec2i position);
void forget_chunk(World& world, Vec2i position);  // the cache dropped it, and any change it held
std::vector<Vec2i> chunks_with_unsaved_changes(const World& world);
// One line on stderr saying how many chunks lost their changes and why; nothing when none did.
void report_unsaved_changes(const World& world);

}  // namespace game
