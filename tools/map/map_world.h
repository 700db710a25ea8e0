// map_world.h: the world directory as the map sees it: which chunks have a file there (and, for the
// tiles, what each file is, to tell a changed one), and a check that keeps the map's own output out
// of it. Nothing here writes.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "tools/map/core_types.h"

namespace tarnel_map {

// What tells a changed chunk file: the game replaces a file by renaming a new one over it, so the
// inode changes with every save; size and both times catch any other writer.
struct ChunkFileState {
    uint64_t device = 0, inode = 0, size = 0;
    int64_t modified_ns = 0, changed_ns = 0;
    friend bool operator==(const ChunkFileState&, const ChunkFileState&) = default;
};

// The chunks whose file names stand in the world's chunk directory, listed once: looking for a file
// that is not there costs more than a tenth of generating the chunk.
struct SavedChunks {
    std::unordered_map<Vec2i, ChunkFileState> files;  // states only when asked for
    std::string failure;                              // why the directory could not be listed, e.g. "Permission denied"
};

// A world without a chunk directory has no saved chunk. with_states: each file's state as well.
SavedChunks list_saved_chunks(const std::string& world, bool with_states);
bool has_file(const SavedChunks& saved, Vec2i position);

struct ChunkRect {
    Vec2i from = {}, to = {};  // top-left and bottom-right chunks, both included
};
// The smallest rectangle holding every saved chunk; only when there is one.
ChunkRect saved_rect(const SavedChunks& saved);

// Whether the place of a new file named path (the directory holding it) is directory or lies inside it,
// symbolic links of what exists resolved. A symbolic link at path itself does not count: a rename
// replaces the link, not what it points to.
bool output_inside(const std::string& path, const std::string& directory);

}  // namespace tarnel_map
