// chunk_read.h: reading a chunk file without changing anything, for the store and the map alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/chunk.h"
#include "core/chunk_format.h"

namespace game {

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
    bool longer = false;  // the chunk is the file's start, and more follows it
};

ChunkFileRead read_chunk_file(const std::string& path);
// The same for name relative to the folder `at`.
ChunkFileRead read_chunk_file_at(int at, const std::string& name);

// Whether path is a regular file of its own, not a link, that holds exactly these bytes and no more.
bool file_holds(const std::string& path, const ChunkBytes& bytes);
bool file_holds_at(int at, const std::string& name, const ChunkBytes& bytes);

}  // namespace game
