// world_list.h: the worlds kept under one folder, with their seeds and what their chunk files take,
// read without locking or changing any of them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace game {

struct WorldSummary {
    std::string name;
    std::optional<int64_t> seed;  // nothing when its world file is damaged
    std::string problem;          // why its world file is damaged; empty otherwise
    uint64_t chunks = 0;          // chunk files
    uint64_t bytes = 0;           // what they hold
};

// Every folder in worlds_dir, by name; nothing when there is no such folder.
std::vector<WorldSummary> list_worlds(const std::string& worlds_dir);
// Whether world_dir holds a chunk file or a journal: a world played before, not a new one.
bool world_has_chunks(const std::string& world_dir);
// One line of a world, e.g. "test_world  seed 10172020  12 chunks, 0.3 MB".
std::string world_summary_line(const WorldSummary& world);

}  // namespace game
