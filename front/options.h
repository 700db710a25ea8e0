// options.h: the game's command line. Without options it plays test_world, as it always has; options
// only choose another world, seed a new one, or list the worlds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/world_layout.h"

namespace game {

struct GameOptions {
    std::string world = WORLD_NAME;
    std::optional<int64_t> seed;  // for a new world; an existing one must already have it
    bool list_worlds = false;
    bool help = false;
};

struct ParsedGameOptions {
    GameOptions options;
    std::string error;  // one line, empty when the command line is good
};

ParsedGameOptions parse_game_options(int argc, const char* const* argv);
std::string game_usage();

}  // namespace game
