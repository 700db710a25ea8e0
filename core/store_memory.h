// store_memory.h: the chunk store's back end for tests of what lies above it (the world, the player):
// chunk bytes in memory, every save landing at once, and a failure the test hands in. Linked in place
// of store_folder.cpp (the tarnel_core_memory library); only its tests read this.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>

#include "core/chunk_format.h"
#include "core/math.h"
#include "core/store.h"

namespace game {

struct StoreBackEnd {
    std::unordered_map<Vec2i, ChunkBytes> chunks;  // what a save wrote, by key
    std::string failure;                           // why every save fails, while it is not empty
    size_t saves = 0;                              // saves that wrote, for the tests
    std::optional<WorldFile> world_file;
};

StoreBackEnd& memory_of(ChunkStore& store);

}  // namespace game
