// options.cpp: read strictly and by hand; three options need no library, and a seed out of range is
// an error rather than clamped to the nearest limit.
#include "front/options.h"

#include <string_view>

#include "core/world_file.h"

namespace game {

// Reads the words left to right and stops at the first error, so the message names the earliest
// mistake. The options may be half filled by then: check error before using them. A repeated
// option overwrites the earlier value.
ParsedGameOptions parse_game_options(int argc, const char* const* argv) {
    ParsedGameOptions parsed;
    GameOptions& options = parsed.options;
    for (int i = 1; i < argc && parsed.error.empty(); i++) {
        std::string_view word = argv[i];
        std::optional<std::string_view> value;
        // Splits at the first equals sign only: "--seed=-5" becomes the word "--seed" and the
        // value "-5", and a further "=" stays in the value. "--world=" gives a present but empty
        // value, which does not reach for the next word.
        if (const size_t equals = word.find('='); word.starts_with("--") && equals != std::string_view::npos) {
            value = word.substr(equals + 1);
            word = word.substr(0, equals);
        }
        const bool takes_value = word == "--world" || word == "--seed";
        if (takes_value && !value) {
            if (i + 1 >= argc) {
                parsed.error = std::string(word) + ": expected " +
                               (word == "--world" ? "a world's name" : "a whole number") + " after it";
                break;
            }
            // Takes the next word whatever it begins with, so "--seed -5" works; moving i past it
            // keeps the loop from reading "-5" as an option.
            value = argv[++i];
        } else if (!takes_value && value) {
            parsed.error = std::string(word) + " takes no value";
            break;
        }
        // Past the checks above, value is set for both options that dereference it here.
        if (word == "--world") {
            if (const std::string problem = world_name_problem(*value); !problem.empty()) {
                parsed.error = "--world: the name \"" + std::string(*value) + "\" " + problem;
            }
            options.world = std::string(*value);
        } else if (word == "--seed") {
            options.seed = parse_seed(*value);
            if (!options.seed)
                parsed.error = "--seed: expected a whole number within 64 bits, got \"" + std::string(*value) + "\"";
        } else if (word == "--worlds") {
            options.list_worlds = true;
        } else if (word == "--help" || word == "-h") {
            options.help = true;
        } else {
            parsed.error = "unknown option \"" + std::string(word) + "\"";
        }
    }
    // Checked after the loop so that order does not matter: "--worlds --seed 5" and "--seed 5
    // --worlds" are both refused.
    if (parsed.error.empty() && options.list_worlds && (options.seed || options.world != WORLD_NAME)) {
        parsed.error = "--worlds lists the worlds and plays none: give it alone";
    }
    return parsed;
}

std::string game_usage() {
    return "Usage: tarnel [--world NAME [--seed N]] | --worlds\n"
           "Plays the world NAME (default " +
           std::string(WORLD_NAME) + ", seed " + std::to_string(WORLD_SEED) +
           ") in data/worlds/NAME, made on first use.\n"
           "  --world NAME  the world to play; a new one gets --seed N, else a random seed\n"
           "  --seed N      the seed of a new world, a whole number (negative too); an existing world keeps its own\n"
           "  --worlds      lists the worlds with their seeds and sizes\n";
}

}  // namespace game
