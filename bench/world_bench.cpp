// world_bench.cpp: microseconds per chunk save on each of its three paths (unchanged, new file,
// durable, and durable as the frame pays for it with the chunk writer), per load, per chunk-border crossing and for the first step of a run, in a temporary
// directory. A chunk without a file costs its generation by the game's own generator as well.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "core/store_folder.h"
#include "core/terrain.h"
#include "core/world.h"
#include "core/world_layout.h"

using namespace game;
namespace fs = std::filesystem;

namespace {

// A fresh world in a fresh temporary directory, removed afterwards.
struct BenchWorld {
    fs::path directory;
    World world;

    BenchWorld() {
        std::string pattern = (fs::temp_directory_path() / "tarnel-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        directory = pattern;
        world = world_at((directory / "w").string(), WORLD_SEED);
        fs::create_directories(directory / "w" / "chunks");
    }
    ~BenchWorld() { fs::remove_all(directory); }
};

// The chunk's file gone, so that the next lookup generates it again.
void remove_chunk_file(World& world, Vec2i position) { fs::remove(chunk_file_path(world.data_path, position)); }

}  // namespace

// The file already holds these bytes: read back and compared, nothing written.
static void save_unchanged_chunk(benchmark::State& state) {
    BenchWorld bench;
    const Chunk& chunk = get_chunk(bench.world, {3, -4});
    for (auto _ : state) {
        if (!save_chunk(chunk, bench.world)) state.SkipWithError("save failed");
    }
}
BENCHMARK(save_unchanged_chunk)->Unit(benchmark::kMicrosecond);

// No file yet: generated, then a temporary renamed to the new name, unflushed.
static void generate_and_save_new_chunk(benchmark::State& state) {
    BenchWorld bench;
    for (auto _ : state) {
        Chunk chunk = load_chunk({3, -4}, bench.world);
        benchmark::DoNotOptimize(chunk);
        state.PauseTiming();
        remove_chunk_file(bench.world, {3, -4});
        state.ResumeTiming();
    }
}
BENCHMARK(generate_and_save_new_chunk)->Unit(benchmark::kMicrosecond);

// One tile differs from the file: a temporary, flushed, renamed over the old file.
static void save_changed_chunk(benchmark::State& state) {
    BenchWorld bench;
    Chunk& chunk = get_chunk(bench.world, {3, -4});
    for (auto _ : state) {
        chunk.tiles[5][7].atlas_pos.x++;
        if (!save_chunk(chunk, bench.world)) state.SkipWithError("save failed");
    }
}
BENCHMARK(save_changed_chunk)->Unit(benchmark::kMicrosecond);

// The same with the chunk writer running, as in the game: what the frame pays to leave the save to it
// (a newer save takes the place of one still waiting).
static void save_changed_chunk_by_the_writer(benchmark::State& state) {
    BenchWorld bench;
    Chunk& chunk = get_chunk(bench.world, {3, -4});
    start_store_writer(bench.world.store, nullptr);
    for (auto _ : state) {
        chunk.tiles[5][7].atlas_pos.x++;
        if (!save_chunk(chunk, bench.world)) state.SkipWithError("save failed");
        // As every frame does: what has landed is taken in, and the journal emptied once all has.
        collect_finished_saves(bench.world.store);
    }
    stop_saving_off_frame(bench.world.store);
}
BENCHMARK(save_changed_chunk_by_the_writer)->Unit(benchmark::kMicrosecond);

static void load_chunk_from_existing_file(benchmark::State& state) {
    BenchWorld bench;
    save_chunk(generate_chunk({3, -4}, bench.world.seed), bench.world);
    for (auto _ : state) {
        Chunk chunk = load_chunk({3, -4}, bench.world);
        benchmark::DoNotOptimize(chunk);
    }
}
BENCHMARK(load_chunk_from_existing_file)->Unit(benchmark::kMicrosecond);

// One column leaves the 5 by 5 block (five unchanged chunks saved and dropped), the next comes in;
// the two columns swap roles from one iteration to the next. Argument 1: the incoming column has its
// files (five loads); 0: it has none (five generations and new files).
static void border_crossing(benchmark::State& state) {
    const bool stored = state.range(0) == 1;
    BenchWorld bench;
    for (int64_t y = 0; y < 5; y++) {
        get_chunk(bench.world, {0, y});
        save_chunk(generate_chunk({1, y}, bench.world.seed), bench.world);
    }
    int64_t leaving = 0;
    for (auto _ : state) {
        if (!stored) {
            state.PauseTiming();
            for (int64_t y = 0; y < 5; y++) remove_chunk_file(bench.world, {1 - leaving, y});
            state.ResumeTiming();
        }
        for (int64_t y = 0; y < 5; y++) unload_chunk({leaving, y}, bench.world);
        for (int64_t y = 0; y < 5; y++) get_chunk(bench.world, {1 - leaving, y});
        leaving = 1 - leaving;
    }
}
BENCHMARK(border_crossing)->ArgName("stored")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// The first step of a run in a new world: 24 chunks of the 5 by 5 block generated and written.
static void first_step_of_a_run(benchmark::State& state) {
    BenchWorld bench;
    get_chunk(bench.world, {0, 0});
    for (auto _ : state) {
        for (int64_t x = -2; x <= 2; x++)
            for (int64_t y = -2; y <= 2; y++)
                if (x != 0 || y != 0) get_chunk(bench.world, {x, y});
        state.PauseTiming();
        for (int64_t x = -2; x <= 2; x++)
            for (int64_t y = -2; y <= 2; y++) {
                if (x == 0 && y == 0) continue;
                bench.world.chunks.erase({x, y});
                remove_chunk_file(bench.world, {x, y});
            }
        state.ResumeTiming();
    }
}
BENCHMARK(first_step_of_a_run)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
