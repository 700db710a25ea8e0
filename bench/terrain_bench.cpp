// terrain_bench.cpp: the cost of one noise_2d call, of batched noise, of generating one chunk with the
// fast and the reference generator, and of generate_chunk beside the floor of its noise. Coordinates and
// chunks vary from call to call.
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/noise_floor.h"
#include "core/terrain.h"
#include "core/world_layout.h"
#include "noise/noise.h"
#include "tests/reference_terrain.h"

namespace {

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
        benchmark::DoNotOptimize(noise::noise_2d(game::WORLD_SEED, p.x, p.y));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_noise_2d);

// A column of a chunk at a time, as generate_chunk asks for it: time per iteration is for 32 points.
void BM_noise_2d_batch_of_32(benchmark::State& state) {
    std::vector<Point> points = sample_points();
    std::vector<double> xs;
    std::vector<double> ys;
    for (const Point& p : points) {
        xs.push_back(p.x);
        ys.push_back(p.y);
    }
    float out[32];
    size_t k = 0;
    for (auto _ : state) {
        size_t at = (k++ * 32) & 4095;
        noise::noise_2d_batch(game::WORLD_SEED, &xs[at], &ys[at], out, 32);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * 32);
}
BENCHMARK(BM_noise_2d_batch_of_32);

template <game::Chunk (*generate)(game::Vec2i, int64_t)>
void BM_chunk(benchmark::State& state) {
    int64_t k = 0;
    for (auto _ : state) {
        game::Chunk chunk = generate(chunk_at(k++), game::WORLD_SEED);
        benchmark::DoNotOptimize(chunk);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_chunk<game::generate_chunk_reference>)->Name("BM_generate_chunk_reference")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_chunk<game::generate_chunk>)->Name("BM_generate_chunk")->Unit(benchmark::kMicrosecond);

// Both generators on the same chunks, interleaved, so that a noisy machine slows both alike: the
// counters give microseconds per chunk for each and their ratio.
void BM_generate_chunk_speedup(benchmark::State& state) {
    using clock = std::chrono::steady_clock;
    clock::duration reference_time{};
    clock::duration fast_time{};
    int64_t k = 0;
    for (auto _ : state) {
        game::Vec2i position = chunk_at(k++);
        auto start = clock::now();
        game::Chunk reference = game::generate_chunk_reference(position, game::WORLD_SEED);
        benchmark::DoNotOptimize(reference);
        auto middle = clock::now();
        game::Chunk fast = game::generate_chunk(position, game::WORLD_SEED);
        benchmark::DoNotOptimize(fast);
        auto end = clock::now();
        reference_time += middle - start;
        fast_time += end - middle;
    }
    double n = static_cast<double>(state.iterations());
    double reference_us = std::chrono::duration<double, std::micro>(reference_time).count() / n;
    double fast_us = std::chrono::duration<double, std::micro>(fast_time).count() / n;
    state.counters["reference_us"] = reference_us;
    state.counters["fast_us"] = fast_us;
    state.counters["speedup"] = reference_us / fast_us;
}
BENCHMARK(BM_generate_chunk_speedup)->Unit(benchmark::kMicrosecond);

// generate_chunk against the floor of its noise on the same chunk, the two timed in turn: the counters
// give the noise evaluations per chunk, the batch's nanoseconds a point, microseconds per chunk for both
// and their ratio.
void BM_generate_chunk_against_noise_floor(benchmark::State& state) {
    using clock = std::chrono::steady_clock;
    clock::duration floor_time{};
    clock::duration generate_time{};
    double evaluations = 0;
    auto noise = std::make_unique<bench::ChunkNoise>();
    int64_t k = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const game::Vec2i position = chunk_at(k++);
        bench::fill_chunk_noise(position, game::WORLD_SEED, *noise);
        evaluations += static_cast<double>(noise->evaluations());
        state.ResumeTiming();
        const auto start = clock::now();
        benchmark::DoNotOptimize(bench::evaluate_chunk_noise(*noise));
        const auto middle = clock::now();
        game::Chunk chunk = game::generate_chunk(position, game::WORLD_SEED);
        benchmark::DoNotOptimize(chunk);
        const auto end = clock::now();
        floor_time += middle - start;
        generate_time += end - middle;
    }
    const double n = static_cast<double>(state.iterations());
    const double floor_us = std::chrono::duration<double, std::micro>(floor_time).count() / n;
    const double generate_us = std::chrono::duration<double, std::micro>(generate_time).count() / n;
    state.counters["evaluations"] = evaluations / n;
    state.counters["ns_a_point"] = 1000 * floor_us / (evaluations / n);
    state.counters["floor_us"] = floor_us;
    state.counters["generate_us"] = generate_us;
    state.counters["ratio"] = generate_us / floor_us;
}
BENCHMARK(BM_generate_chunk_against_noise_floor)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
