// chunk_read.h: reading a chunk file without changing anything, for the store and the map alike.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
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

// Which file a name leads to and when it last changed, as lstat says: a file removed, replaced or
// written to since shows another stamp, unless written within the same tick of the file system's clock.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified = {};
    timespec changed = {};
};

bool same_stamp(const FileStamp& a, const FileStamp& b);
// The stamp of name relative to the folder `at` when it is a regular file itself, not a link.
std::optional<FileStamp> file_stamp_at(int at, const std::string& name);

// A chunk file as read: the chunk, or why a file of that name cannot be used. Neither is set when
// there is no such file.
struct ChunkFileRead {
    std::optional<Chunk> chunk;
    std::string damage;
    ChunkFileDamage kind = NOT_DAMAGED;
    bool longer = false;  // the chunk is the file's start, and more follows it
    // Set with the chunk when the name is a regular file itself, not a link: the file it was read from.
    std::optional<FileStamp> stamp;
};

ChunkFileRead read_chunk_file(const std::string& path);
// The same for name relative to the folder `at`; the second leaves the file's first bytes in `bytes`.
ChunkFileRead read_chunk_file_at(int at, const std::string& name);
ChunkFileRead read_chunk_file_at(int at, const std::string& name, ChunkBytes& bytes);

// Whether `name` in the folder `at` is a regular file of its own, not a link, that holds exactly these
// bytes and no more.
bool file_holds_at(int at, const std::string& name, const ChunkBytes& bytes);

}  // namespace game
