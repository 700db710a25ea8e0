// disk_frames: what a player feels of the disk, through the scripted raylib. Two figures:
//   collect  the longest frame while collecting a tree every second (run it under slow_disk.so to
//            see a slow disk)
//   start    the time from start-up to the end of the first frame with 100, 10,000 and 100,000
//            chunk files in the world
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "game/main.h"
#include "game/player.h"
#include "game/world.h"
#include "tests/fake_raylib.h"

using namespace game;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::FILE* figures = nullptr;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A new temporary working directory; the previous one is removed.
void fresh_directory() {
    static const fs::path home = fs::current_path();
    static fs::path previous;
    std::string pattern = (fs::temp_directory_path() / "tarnel-disk-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    fs::current_path(home);
    if (!previous.empty()) fs::remove_all(previous);
    previous = pattern;
    fs::current_path(pattern);
}

double timed_frame(std::set<int> down, std::set<int> pressed) {
    fake::raylib.keys_down = std::move(down);
    fake::raylib.keys_pressed = std::move(pressed);
    fake::raylib.frame_time = 1.0f / 60.0f;
    const Clock::time_point start = Clock::now();
    frame();
    return ms_since(start);
}

void collect_trees(int trees) {
    fresh_directory();
    fake::reset();
    start_up();
    timed_frame({KEY_D}, {});  // the first step loads the whole block
    std::vector<double> frames;
    for (int i = 0; i < trees; ++i) {
        const Vec2i right = vec2_to_vec2i(get_player_grid_position(player));
        get_world_tile(world, {right.x + 1, right.y}) = tree_tile;
        for (int f = 0; f < 59; ++f) frames.push_back(timed_frame({}, {}));
        frames.push_back(timed_frame({}, {KEY_RIGHT}));
    }
    shut_down();
    std::sort(frames.begin(), frames.end());
    std::fprintf(figures, "collect: %d trees, %zu frames: longest %.2f ms, median %.3f ms\n", trees, frames.size(),
                 frames.back(), frames[frames.size() / 2]);
}

void start_with_files(int files) {
    std::vector<double> times;
    for (int run = 0; run < 5; ++run) {
        fresh_directory();
        const std::string chunks = std::string("data/worlds/") + WORLD_NAME + "/chunks/";
        fs::create_directories(chunks);
        // Far from the start, so that only the directory's size matters.
        for (int i = 0; i < files; ++i) std::ofstream(chunks + chunk_file_name({1000000, i}));
        fake::reset();
        const Clock::time_point start = Clock::now();
        start_up();
        timed_frame({}, {});
        times.push_back(ms_since(start));
        shut_down();
        world = {};
    }
    std::sort(times.begin(), times.end());
    std::fprintf(figures, "start: %6d chunk files: first frame after %.3f ms (median of %zu)\n", files,
                 times[times.size() / 2], times.size());
}

}  // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "all";
    // The figures go to the original standard output; the collected-tree lines go nowhere.
    figures = fdopen(dup(STDOUT_FILENO), "w");
    if (!figures || !std::freopen("/dev/null", "w", stdout)) return 1;
    if (what == "collect" || what == "all") collect_trees(10);
    if (what == "start" || what == "all")
        for (int files : {100, 10000, 100000}) start_with_files(files);
    return 0;
}
