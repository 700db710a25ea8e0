// frame_log: the real game, which also writes each frame's update time, draw time and frame period
// (in milliseconds), and the chunk the player is in after it, to frames.log in the working directory
// when it ends, and the processor time it spent and the time it ran (in seconds) to cpu.log. Run by
// scripts/bench.sh and bench/stand_still.sh. Paced as the game paces itself, unless:
//   --raylib-pacing  raylib's own wait (SetTargetFPS(60)), which spins through the end of each frame
//   --uncapped       no frame pacing, so the draw time is the cost of drawing and presenting alone
//   --unculled       draws every tile of every cached chunk instead of only those in the view
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include <raylib.h>

#include "core/player.h"
#include "front/frame_pacing.h"
#include "front/main.h"

namespace {

double seconds_of(const timeval& time) {
    return static_cast<double>(time.tv_sec) + 1e-6 * static_cast<double>(time.tv_usec);
}

double monotonic_seconds() {
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

}  // namespace

int main(int argc, char** argv) {
    bool uncapped = false, unculled = false, raylib_pacing = false;
    for (int i = 1; i < argc; ++i) {
        uncapped = uncapped || std::strcmp(argv[i], "--uncapped") == 0;
        unculled = unculled || std::strcmp(argv[i], "--unculled") == 0;
        raylib_pacing = raylib_pacing || std::strcmp(argv[i], "--raylib-pacing") == 0;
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
    // From the first frame on: start-up's own work is not the frames'.
    rusage before = {};
    getrusage(RUSAGE_SELF, &before);
    const double began = monotonic_seconds();
    const bool own_pacing = !uncapped && !raylib_pacing;
    game::FramePacing pacing = {};
    if (own_pacing) pacing = game::start_frame_pacing(game::FRAMES_PER_SECOND);
    if (uncapped) SetTargetFPS(0);
    if (raylib_pacing) SetTargetFPS(game::FRAMES_PER_SECOND);
    double last = GetTime();
    game::FrameTimes t;
    while (game::game_frame(unculled ? game::draw_world_unculled : game::draw_world, &t)) {
        if (own_pacing) game::wait_for_next_frame(pacing);
        const double ended = own_pacing ? GetTime() : t.drawn;
        const game::Vec2i chunk = game::world_pos_to_chunk_pos(game::get_player_grid_position(game::player));
        samples.push_back(
            {(t.updated - t.began) * 1000.0, (t.drawn - t.updated) * 1000.0, (ended - last) * 1000.0, chunk});
        last = ended;
    }
    rusage after = {};
    getrusage(RUSAGE_SELF, &after);
    const double ran = monotonic_seconds() - began;
    const double cpu = seconds_of(after.ru_utime) + seconds_of(after.ru_stime) - seconds_of(before.ru_utime) -
                       seconds_of(before.ru_stime);
    const bool saved = game::shut_down();
    std::FILE* log = std::fopen("frames.log", "w");
    if (!log) return 1;
    for (const Sample& s : samples) {
        std::fprintf(log, "%.3f %.3f %.3f %lld %lld\n", s.update_ms, s.draw_ms, s.period_ms,
                     static_cast<long long>(s.chunk.x), static_cast<long long>(s.chunk.y));
    }
    std::fclose(log);
    std::FILE* cpu_log = std::fopen("cpu.log", "w");
    if (!cpu_log) return 1;
    std::fprintf(cpu_log, "%.3f %.3f\n", cpu, ran);
    std::fclose(cpu_log);
    return saved ? 0 : 1;
}
