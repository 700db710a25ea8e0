// frame_log: the real game, which also writes each frame's update time and frame period (both in
// milliseconds) to frames.log in the working directory when it ends. Run by scripts/bench.sh.
#include <cstdio>
#include <vector>

#include <raylib.h>

#include "game/main.h"

int main() {
    struct Sample {
        double update_ms, period_ms;
    };
    std::vector<Sample> samples;
    game::start_up();
    double last = GetTime();
    while (!WindowShouldClose()) {
        const double start = GetTime();
        game::update();
        const double updated = GetTime();
        game::draw_frame();
        const double end = GetTime();
        samples.push_back({(updated - start) * 1000.0, (end - last) * 1000.0});
        last = end;
    }
    game::shut_down();
    std::FILE* log = std::fopen("frames.log", "w");
    if (!log) return 1;
    for (const Sample& s : samples) std::fprintf(log, "%.3f %.3f\n", s.update_ms, s.period_ms);
    std::fclose(log);
    return 0;
}
