// terrain_bench.cpp: the cost of one noise_2d call and of generating one chunk.
// Coordinates and chunks vary from call to call, so no cache keeps one answer warm.
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "game/terrain.h"
#include "noise/noise.h"

namespace {

constexpr int64_t SEED = 10172020;

struct Point {
    double x, y;
};

// Tile coordinates as the game scales them, spread over a few thousand chunks.
std::vector<Point> sample_points() {
    std::vector<Point> points;
    uint64_t state = 0x9E3779B97F4A7C15ull;
    const double scales[] = {0.0008, 0.007, 0.025, 0.07, 0.2};
    for (int k = 0; k < 4096; k++) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        int64_t x = static_cast<int64_t>(state >> 40) % 20000 - 10000;
        int64_t y = static_cast<int64_t>(state >> 20 & 0xFFFFF) % 20000 - 10000;
        double scale = scales[k % 5];
        points.push_back({static_cast<double>(x) * scale, static_cast<double>(y) * scale});
    }
    return points;
}

// The k-th chunk of a walk through a 64 by 64 block of chunks around the origin.
game::Vec2i chunk_at(int64_t k) { return {k % 64 - 32, (k / 64) % 64 - 32}; }

void BM_noise_2d(benchmark::State& state) {
    std::vector<Point> points = sample_points();
    size_t k = 0;
    for (auto _ : state) {
        const Point& p = points[k++ & 4095];
        benchmark::DoNotOptimize(noise::noise_2d(SEED, p.x, p.y));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_noise_2d);

void BM_generate_chunk(benchmark::State& state) {
    int64_t k = 0;
    for (auto _ : state) {
        game::Chunk chunk = game::generate_chunk(chunk_at(k++), SEED);
        benchmark::DoNotOptimize(chunk);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_generate_chunk)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
