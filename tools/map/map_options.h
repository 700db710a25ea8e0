// map_options.h: the command line of tarnel-map, read into one record. Only the syntax and the values
// are checked here; whether the map fits in memory and where it goes are checked by their own files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/world_layout.h"
#include "tools/map/core_types.h"

namespace tarnel_map {

// The game's own world and seed.
inline const std::string DEFAULT_WORLD_DIR = game::world_directory(game::WORLD_NAME);
constexpr int64_t DEFAULT_SEED = game::WORLD_SEED;
constexpr const char* DEFAULT_ATLAS_PATH = "assets/tiles.png";
constexpr const char* DEFAULT_LEAFLET_PATH = "/usr/share/javascript/leaflet";

// Below TILE_SIZE a tile is a square of its tint; at TILE_SIZE it is its atlas cell, as the game draws it.
constexpr int64_t MAX_SCALE = TILE_SIZE;
constexpr int64_t MAX_THREADS = 1024;

struct MapOptions {
    bool rect_given = false;  // without --from and --to: the rectangle of the saved chunks
    Vec2i from = {};          // top-left chunk
    Vec2i to = {};            // bottom-right chunk, inclusive
    std::string output;       // the single PNG, or
    std::string tiles;        // the directory of the zoomable map
    std::string leaflet = DEFAULT_LEAFLET_PATH;
    int64_t scale = 1;
    std::string world = DEFAULT_WORLD_DIR;
    bool world_given = false;
    int64_t seed = DEFAULT_SEED;  // the world file's, when the world has one
    bool seed_given = false;
    bool grid = false;
    bool biomes = false;
    bool truecolour = false;  // RGB files even when a palette holds the colours
    int64_t threads = 0;     // drawing threads; 0: one per processor core
    uint64_t max_bytes = 0;  // what --tiles may add to the disk; 0: a share of the space free
    std::string atlas = DEFAULT_ATLAS_PATH;
};

struct ParsedOptions {
    std::optional<MapOptions> options;
    std::string error;  // bad input: one line, without the program's name
    std::string help;   // the usage, when it was asked for
};

ParsedOptions parse_map_options(int argc, const char* const* argv);

}  // namespace tarnel_map
