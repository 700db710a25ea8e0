// generate_time: generate_chunk's time per chunk beside the floor of its noise (every noise point the
// chunk needs, through the batch, on the same chunk), as a plain program so that the same source runs
// natively and as WebAssembly under Node. Each round is 200 chunks spread over the world, each chunk
// timed both ways in turn; prints the medians over the rounds and the median of the rounds' ratios.
// Usage: generate_time [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench/noise_floor.h"
#include "core/terrain.h"

namespace {

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    using clock = std::chrono::steady_clock;
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    constexpr int CHUNKS = 200;
    constexpr int64_t SEED = 10172020;
    std::vector<double> generate_us, floor_us, ratios, evaluations;
    auto noise = std::make_unique<bench::ChunkNoise>();
    uint64_t sink = 0;
    float noise_sink = 0;
    // One round first, unmeasured: the first calls pay for the page-ins and, under Node, the compilation.
    for (int round = -1; round < rounds; ++round) {
        clock::duration generating{}, flooring{};
        size_t points = 0;
        for (int i = 0; i < CHUNKS; ++i) {
            const game::Vec2i position = {round * 1000 + i * 7 - 700, i * 3 - 300};
            bench::fill_chunk_noise(position, SEED, *noise);
            points += noise->evaluations();
            // In turn which goes first, so that neither always finds the caches the other left.
            for (int turn = 0; turn < 2; ++turn) {
                const auto start = clock::now();
                if ((turn + i) % 2 == 0) {
                    const game::Chunk chunk = game::generate_chunk(position, SEED);
                    sink += chunk.biome_id + static_cast<uint64_t>(chunk.tiles[i % 32][(i * 5) % 32].type);
                    generating += clock::now() - start;
                } else {
                    noise_sink += bench::evaluate_chunk_noise(*noise);
                    flooring += clock::now() - start;
                }
            }
        }
        if (round < 0) continue;
        const double g = std::chrono::duration<double, std::micro>(generating).count() / CHUNKS;
        const double f = std::chrono::duration<double, std::micro>(flooring).count() / CHUNKS;
        generate_us.push_back(g);
        floor_us.push_back(f);
        ratios.push_back(g / f);
        evaluations.push_back(static_cast<double>(points) / CHUNKS);
    }
    const double per_chunk = median(evaluations);
    std::printf(
        "generate_chunk: %.1f us per chunk; noise floor %.1f us (%.1f evaluations per chunk, %.2f ns a "
        "point); generate_chunk / floor %.3f (medians of %d rounds of %d; check %llu %d)\n",
        median(generate_us), median(floor_us), per_chunk, 1000 * median(floor_us) / per_chunk, median(ratios), rounds,
        CHUNKS, static_cast<unsigned long long>(sink % 1000), noise_sink != 0);
    return 0;
}
