// frame_bench: CPU cost of whole frames through the scripted raylib: steady frames with one and
// with 25 chunks loaded (drawing only the view, and drawing everything), the frame of the first
// step, and the frames of chunk-border crossings into new and into saved land.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "front/main.h"
#include "core/player.h"
#include "core/world.h"
#include "core/world_layout.h"
#include "tests/fake_raylib.h"

using namespace game;

namespace {

// The working directory the benchmark started in, and the temporary one of the world it plays now,
// removed when the next is made and at exit, so that nothing is left behind.
struct WorkingDirectory {
    std::filesystem::path home = std::filesystem::current_path();
    std::filesystem::path current;
    ~WorkingDirectory() { leave(); }
    void leave() {
        std::filesystem::current_path(home);
        if (!current.empty()) std::filesystem::remove_all(current);
        current.clear();
    }
};
WorkingDirectory working;

// A fresh world in a new temporary directory, with the player at `tile` and nothing cached.
// The directory of the previous world is removed.
void fresh_world(Vec2i tile) {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnel-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    world = {};
    working.leave();
    working.current = pattern;
    std::filesystem::current_path(pattern);
    std::filesystem::create_directories("data/worlds");
    fake::reset();
    world = create_world(WORLD_NAME, WORLD_SEED);
    reset_player(player, 1280, 720);
    player.position = {static_cast<float>(tile.x * 16), static_cast<float>(tile.y * 16)};
    handle_player_camera(player, {});
}

// A frame with these keys held, its input read from the scripted raylib as the game reads it.
void run_frame(std::set<int> down, DrawTiles draw_tiles = draw_world) {
    fake::raylib.keys_down = std::move(down);
    fake::raylib.frame_time = 1.0f / 60.0f;
    frame(read_input(), draw_tiles);
}

// A frame that draws every tile of every cached chunk instead of only those in the view.
void run_unculled_frame() { run_frame({}, draw_world_unculled); }

void run_still_frame() { run_frame({}); }

// The player standing still in chunk (0, 0), with only that chunk or the whole block around it loaded.
void steady_frames(benchmark::State& state, bool whole_block, void (*one_frame)()) {
    fresh_world({16, 16});
    if (whole_block) player_update_chunks(player, world);
    one_frame();
    for (auto _ : state) one_frame();
    state.counters["chunks"] = static_cast<double>(world.chunks.size());
    state.counters["quads"] = static_cast<double>(fake::raylib.textures.size());
}

void BM_SteadyFrame_OneChunk(benchmark::State& state) { steady_frames(state, false, run_still_frame); }
void BM_SteadyFrame_25Chunks(benchmark::State& state) { steady_frames(state, true, run_still_frame); }
void BM_SteadyFrame_25Chunks_DrawingEverything(benchmark::State& state) {
    steady_frames(state, true, run_unculled_frame);
}

// Up to 24 chunks generated and written in one frame.
void BM_FirstStepFrame(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        fresh_world({0, 0});
        run_frame({});  // the first frame loads the player's own chunk
        state.ResumeTiming();
        run_frame({KEY_D});
    }
}

// Walks east into land never seen: five chunks written, five generated and written per crossing.
// Each crossing starts on a row where neither tile of the step is solid, so the land stays unchanged.
void BM_BorderCrossingFrame_NewLand(benchmark::State& state) {
    fresh_world({31, 0});
    player_update_chunks(player, world);
    int64_t chunk_x = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const int64_t from = chunk_x * 32 + 31;
        int64_t row = 0;
        while (row < 31 && (get_world_tile(world, {from, row}).type == SOLID ||
                            get_world_tile(world, {from + 1, row}).type == SOLID))
            ++row;
        player.position = {static_cast<float>(from * 16), static_cast<float>(row * 16)};
        player.move_timer = 0;
        ++chunk_x;
        state.ResumeTiming();
        run_frame({KEY_D});
    }
}

// Walks back and forth over one border: five chunks written, five read from their files.
void BM_BorderCrossingFrame_SavedLand(benchmark::State& state) {
    fresh_world({31, 0});
    get_world_tile(world, {31, 0}) = grass_tile;
    get_world_tile(world, {32, 0}) = grass_tile;
    player_update_chunks(player, world);
    bool east = true;
    for (auto _ : state) {
        state.PauseTiming();
        player.move_timer = 0;
        state.ResumeTiming();
        run_frame({east ? KEY_D : KEY_A});
        east = !east;
    }
}

}  // namespace

BENCHMARK(BM_SteadyFrame_OneChunk)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SteadyFrame_25Chunks)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SteadyFrame_25Chunks_DrawingEverything)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FirstStepFrame)->Unit(benchmark::kMicrosecond)->Iterations(30);
BENCHMARK(BM_BorderCrossingFrame_NewLand)->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(BM_BorderCrossingFrame_SavedLand)->Unit(benchmark::kMicrosecond)->Iterations(200);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    world = {};
    working.leave();
    return 0;
}
