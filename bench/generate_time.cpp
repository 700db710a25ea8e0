// generate_time: generate_chunk's time per chunk, as a plain program so that the same source runs
// natively and as WebAssembly under Node. Prints the median over rounds of 200 chunks each, spread over
// the world so that no two rounds generate the same land.
// Usage: generate_time [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/terrain.h"

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    constexpr int CHUNKS = 200;
    constexpr int64_t SEED = 10172020;
    std::vector<double> per_chunk_us;
    uint64_t sink = 0;
    // One round first, unmeasured: the first calls pay for the page-ins and, under Node, the compilation.
    for (int round = -1; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < CHUNKS; ++i) {
            const game::Chunk chunk = game::generate_chunk({round * 1000 + i * 7 - 700, i * 3 - 300}, SEED);
            sink += chunk.biome_id + static_cast<uint64_t>(chunk.tiles[i % 32][(i * 5) % 32].type);
        }
        const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
        if (round >= 0) per_chunk_us.push_back(took.count() / CHUNKS);
    }
    std::sort(per_chunk_us.begin(), per_chunk_us.end());
    std::printf("generate_chunk: %.1f us per chunk (median of %d rounds of %d; check %llu)\n",
                per_chunk_us[per_chunk_us.size() / 2], rounds, CHUNKS, static_cast<unsigned long long>(sink % 1000));
    return 0;
}
