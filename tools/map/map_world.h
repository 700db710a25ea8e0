// map_world.h: the world directory as the map sees it: which chunks have a file there, and a check that
// keeps the map's own output out of it. Nothing here writes.
#pragma once

#include <string>
#include <unordered_set>

#include "game/math.h"

namespace game {

// The chunks whose file names stand in the world's chunk directory, listed once: looking for a file
// that is not there costs more than a tenth of generating the chunk.
struct SavedChunks {
    bool listed = false;  // false: the directory could not be listed, so every chunk's file is looked for
    std::unordered_set<Vec2i> positions;
};

SavedChunks list_saved_chunks(const std::string& world);
bool may_have_file(const SavedChunks& saved, Vec2i position);

// Whether the place of a new file named path (the directory holding it) is directory or lies inside it,
// symbolic links of what exists resolved. A symbolic link at path itself does not count: a rename
// replaces the link, not what it points to.
bool output_inside(const std::string& path, const std::string& directory);

}  // namespace game
