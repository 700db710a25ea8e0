// world_file.h: the small text file in a world's folder that says which world it is (its name, its
// seed, the layout of its files), and the choice of seed it settles. A world without one was made
// before the file existed, and so with test_world's seed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/files.h"

namespace game {

// The layout of chunk files and journal that this game reads and writes.
constexpr int64_t WORLD_FORMAT = 1;

struct WorldFile {
    std::string name;
    int64_t seed = 0;
    int64_t format = WORLD_FORMAT;
};

// What a world's folder says of its world file: the file, or why it is no world file of this game.
struct WorldFileRead {
    bool missing = false;           // no file: a world made before it existed
    std::optional<WorldFile> file;  // read and understood
    std::string problem;            // else why not, e.g. "no seed line"
};

// --- The file ---
std::string format_world_file(const WorldFile& file);
WorldFileRead parse_world_file(std::string_view text);
// The file of the world in world_dir (world_file_path); a file too large to be one is damaged.
WorldFileRead read_world_file(const std::string& world_dir);
// Replaces the file in the folder `at` (the world's, as its lock opened it) through a temporary, flushed
// with its folder, so that a power cut leaves the old file or the new one. Empty, or why it failed.
std::string write_world_file(const Disk& disk, int at, const WorldFile& file);

// Once the world is locked, for a new world: its file, unless a game that made the world meanwhile
// wrote one with the same seed. Empty, or the line saying why the start cannot go on.
std::string keep_world_file(const Disk& disk, int folder, const std::string& world_dir, const WorldFile& file);

// --- Names and seeds as a player types them ---
// Why name cannot name a world's folder (a path separator, a dot first, a control character, empty or
// longer than WORLD_NAME_MAX bytes); empty when it can.
constexpr size_t WORLD_NAME_MAX = 64;
std::string world_name_problem(std::string_view name);
// A whole number within 64 bits, a minus sign allowed; nothing for anything else.
std::optional<int64_t> parse_seed(std::string_view text);

// --- The seed a start plays ---
struct WorldChoice {
    int64_t seed = 0;
    bool make_file = false;  // a new world: its file is written once the world is locked
    std::string said;        // the line to print, e.g. the random seed of a new world; may be empty
    std::string refusal;     // the line that stops the start; empty when the world can be played
};

// What a start on the world `name` in world_dir plays: the seed its file records, the fixed seed for a
// world without one, or for a new world the seed asked for, else test_world's own, else `random_seed`.
// An asked seed that disagrees with the world's, or a damaged file, refuses the start: a world is never
// reseeded.
WorldChoice choose_world(const std::string& name, const std::string& world_dir, std::optional<int64_t> asked_seed,
                         bool folder_exists, const WorldFileRead& read, int64_t random_seed);

}  // namespace game
