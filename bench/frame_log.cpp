// frame_log: the real game, which also writes each frame's update time, draw time and frame period
// (in milliseconds), and the chunk the player is in after it, to frames.log in the working directory
// when it ends. Run by scripts/bench.sh.
//   --uncapped   no frame pacing, so the draw time is the cost of drawing and presenting alone
//   --unculled   draws every tile of every cached chunk instead of only those in the view
#include <cstdio>
#include <cstring>
#include <vector>

#include <raylib.h>

#include "front/main.h"
#include "core/player.h"

int main(int argc, char** argv) {
    bool uncapped = false, unculled = false;
    for (int i = 1; i < argc; ++i) {
        uncapped = uncapped || std::strcmp(argv[i], "--uncapped") == 0;
        unculled = unculled || std::strcmp(argv[i], "--unculled") == 0;
    }
    struct Sample {
        double update_ms, draw_ms, period_ms;
        game::Vec2i chunk;
    };
    std::vector<Sample> samples;
    if (const std::string failure = game::start_up(); !failure.empty()) {
        std::fprintf(stderr, "%s\n", failure.c_str());
        return 1;
    }
    if (uncapped) SetTargetFPS(0);
    double last = GetTime();
    game::FrameTimes t;
    while (game::game_frame(unculled ? game::draw_world_unculled : game::draw_world, &t)) {
        const game::Vec2i chunk = game::world_pos_to_chunk_pos(game::get_player_grid_position(game::player));
        samples.push_back({(t.updated - t.began) * 1000.0, (t.drawn - t.updated) * 1000.0, (t.drawn - last) * 1000.0,
                           chunk});
        last = t.drawn;
    }
    const bool saved = game::shut_down();
    std::FILE* log = std::fopen("frames.log", "w");
    if (!log) return 1;
    for (const Sample& s : samples) {
        std::fprintf(log, "%.3f %.3f %.3f %lld %lld\n", s.update_ms, s.draw_ms, s.period_ms,
                     static_cast<long long>(s.chunk.x), static_cast<long long>(s.chunk.y));
    }
    std::fclose(log);
    return saved ? 0 : 1;
}
