// entry.cpp: the process entry point of the shipped game: its command line, then the game.
#include <cstdio>
#include <cstdlib>

#include "core/files.h"
#include "core/text.h"
#include "core/world_layout.h"
#include "core/world_list.h"
#include "front/main.h"
#include "front/options.h"

namespace {

constexpr int EXIT_BAD_INPUT = 2;

// What goes to standard output must arrive: a full disk or a closed pipe there is a failure.
int finish_output() {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        game::print_line(stderr, "tarnel: cannot write to standard output");
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}

int list_worlds() {
    const auto worlds = game::list_worlds(game::worlds_directory());
    if (worlds.empty()) std::fputs(("No worlds in " + game::worlds_directory() + " yet\n").c_str(), stdout);
    for (const game::WorldSummary& world : worlds) std::fputs((game::world_summary_line(world) + "\n").c_str(), stdout);
    return finish_output();
}

}  // namespace

int main(int argc, char** argv) {
    game::open_standard_descriptors();
    const game::ParsedGameOptions parsed = game::parse_game_options(argc, argv);
    if (!parsed.error.empty()) {
        game::print_line(stderr, "tarnel: " + parsed.error + " (tarnel --help shows the usage)");
        return EXIT_BAD_INPUT;
    }
    if (parsed.options.help) {
        std::fputs(game::game_usage().c_str(), stdout);
        return finish_output();
    }
    if (parsed.options.list_worlds) return list_worlds();
    game::main(parsed.options);
    return 0;
}
