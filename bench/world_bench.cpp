// world_bench.cpp: microseconds per chunk save and load, with and without the fsync, and for the
// five saves and five loads of one chunk-border crossing. Runs in a temporary directory.
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "game/terrain.h"
#include "game/world.h"

using namespace game;
namespace fs = std::filesystem;

namespace {

bool skip_fsync = false;

// A fresh world in a fresh temporary directory, removed afterwards.
struct BenchWorld {
    fs::path directory;
    World world;

    BenchWorld() {
        std::string pattern = (fs::temp_directory_path() / "tarnel-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        directory = pattern;
        world.data_path = (directory / "w").string();
        world.seed = 10172020;
        fs::create_directories(directory / "w" / "chunks");
    }
    ~BenchWorld() { fs::remove_all(directory); }
};

}  // namespace

// Stands in for the C library's fsync, so that the same save path can be timed without the flush.
extern "C" int fsync(int fd) { return skip_fsync ? 0 : static_cast<int>(syscall(SYS_fsync, fd)); }

static void save_chunk_over_existing_file(benchmark::State& state) {
    skip_fsync = state.range(0) == 0;
    BenchWorld bench;
    const Chunk chunk = generate_chunk({3, -4}, bench.world.seed);
    save_chunk(chunk, bench.world);
    for (auto _ : state) {
        if (!save_chunk(chunk, bench.world)) state.SkipWithError("save failed");
    }
    skip_fsync = false;
}
BENCHMARK(save_chunk_over_existing_file)->ArgName("fsync")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

static void load_chunk_from_existing_file(benchmark::State& state) {
    BenchWorld bench;
    save_chunk(generate_chunk({3, -4}, bench.world.seed), bench.world);
    for (auto _ : state) {
        Chunk chunk = load_chunk({3, -4}, bench.world);
        benchmark::DoNotOptimize(chunk);
    }
}
BENCHMARK(load_chunk_from_existing_file)->Unit(benchmark::kMicrosecond);

// One column leaves the 5 by 5 block (five saves and drops), the next comes in (five loads of
// existing files); the two columns swap roles from one iteration to the next.
static void border_crossing(benchmark::State& state) {
    skip_fsync = state.range(0) == 0;
    BenchWorld bench;
    for (int64_t y = 0; y < 5; y++) {
        get_chunk(bench.world, {0, y});
        save_chunk(generate_chunk({1, y}, bench.world.seed), bench.world);
    }
    int64_t leaving = 0;
    for (auto _ : state) {
        for (int64_t y = 0; y < 5; y++) unload_chunk({leaving, y}, bench.world);
        for (int64_t y = 0; y < 5; y++) get_chunk(bench.world, {1 - leaving, y});
        leaving = 1 - leaving;
    }
    skip_fsync = false;
}
BENCHMARK(border_crossing)->ArgName("fsync")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
