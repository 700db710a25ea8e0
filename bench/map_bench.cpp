// map_bench.cpp: the world map's figures in one run, so that ratios hold on a busy machine: chunks per
// second at 1, 2, 4, 8 and all threads; one thread's cost per chunk beside generate_chunk alone; a
// 128 x 128-chunk map with drawing and PNG encoding timed apart; and the real tarnel-map's wall time and
// peak memory for that map. Each figure is the best of a few rounds.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "game/terrain.h"
#include "tools/map/map_render.h"
#include "tools/map/map_size.h"
#include "tools/map/png_file.h"

using namespace game;
namespace fs = std::filesystem;

extern char** environ;

namespace {

constexpr int64_t SEED = 10172020;
constexpr int ROUNDS = 5;

double seconds_of(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A world with an empty chunk directory, so that every chunk looks for its file as in a real world.
struct BenchWorld {
    fs::path directory;
    BenchWorld() {
        std::string pattern = (fs::temp_directory_path() / "tarnel-map-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        directory = pattern;
        fs::create_directories(directory / "world" / "chunks");
    }
    ~BenchWorld() { fs::remove_all(directory); }
    std::string world() const { return (directory / "world").string(); }
};

MapRequest request_for(Vec2i from, Vec2i to, const std::string& world) {
    return {.from = from,
            .to = to,
            .scale = 1,
            .world = world,
            .seed = SEED,
            .grid = false,
            .biomes = false,
            .atlas = nullptr};
}

// Drawn into an image whose pages are already there: the rate of drawing, not of the first touch of memory.
MapImage touched_image(const MapSize& size) {
    MapImage image = make_map_image(size);
    std::memset(image.rgb.get(), 0, size.bytes);
    return image;
}

void scaling(const std::string& world) {
    const MapRequest request = request_for({-64, -32}, {63, 31}, world);
    const MapSize size = *map_size(request.from, request.to, request.scale);
    const uint64_t chunks = size.chunks_x * size.chunks_y;
    MapImage image = touched_image(size);
    std::vector<int64_t> counts = {1, 2, 4, 8};
    const int64_t all = processor_count();
    if (all > 8) counts.push_back(all);
    std::printf("Drawing %llu chunks at scale 1 (%lld processors):\n", static_cast<unsigned long long>(chunks),
                static_cast<long long>(all));
    double single = 0, generating_single = 0;
    for (int64_t threads : counts) {
        // The same chunks through generate_chunk alone, on as many threads: what the processor gives at
        // the moment, whatever the map adds. Rounds of the two alternate, so that a neighbour's load
        // falls on both alike.
        const auto generate_all = [&] {
            std::atomic<uint64_t> next = 0;
            const auto work = [&] {
                for (uint64_t k = next++; k < chunks; k = next++) {
                    const Chunk chunk = generate_chunk({request.from.x + static_cast<int64_t>(k % size.chunks_x),
                                                        request.from.y + static_cast<int64_t>(k / size.chunks_x)},
                                                       SEED);
                    asm volatile("" : : "r"(&chunk) : "memory");
                }
            };
            std::vector<std::thread> helpers;
            for (int64_t t = 1; t < threads; t++) helpers.emplace_back(work);
            work();
            for (std::thread& helper : helpers) helper.join();
        };
        const auto draw_all = [&] {
            MapCounts tally;
            draw_map(request, size, image, threads, tally, [](const std::string&) {});
        };
        double generating = 1e300, seconds = 1e300;
        // One thread is what every other count is held against: more rounds, for a steadier best.
        const int rounds = threads == 1 ? 3 * ROUNDS : ROUNDS;
        for (int round = 0; round < rounds; round++) {
            generating = std::min(generating, seconds_of(generate_all));
            seconds = std::min(seconds, seconds_of(draw_all));
        }
        const double rate = chunks / seconds;
        const double generating_rate = chunks / generating;
        if (threads == 1) single = rate, generating_single = generating_rate;
        std::printf(
            "  %2lld threads: %8.0f chunks/s, %5.2f x one thread, %.2f of linear | generate_chunk alone: "
            "%.2f of linear\n",
            static_cast<long long>(threads), rate, rate / single, rate / single / threads,
            generating_rate / generating_single / threads);
    }
}

void per_chunk(const std::string& world) {
    const MapRequest request = request_for({-16, -16}, {15, 15}, world);
    const MapSize size = *map_size(request.from, request.to, request.scale);
    const uint64_t chunks = size.chunks_x * size.chunks_y;
    MapImage image = touched_image(size);
    double drawing = 1e300, generating = 1e300;
    // Interleaved, so that a neighbour's load falls on both alike.
    for (int round = 0; round < 4 * ROUNDS; round++) {
        drawing = std::min(drawing, seconds_of([&] {
                               MapCounts tally;
                               draw_map(request, size, image, 1, tally, [](const std::string&) {});
                           }));
        generating = std::min(generating, seconds_of([&] {
                                  for (int64_t y = request.from.y; y <= request.to.y; y++) {
                                      for (int64_t x = request.from.x; x <= request.to.x; x++) {
                                          const Chunk chunk = generate_chunk({x, y}, SEED);
                                          asm volatile("" : : "r"(&chunk) : "memory");
                                      }
                                  }
                              }));
    }
    std::printf(
        "One thread, per chunk: drawn (file looked for, generated, drawn) %.1f us, generate_chunk alone "
        "%.1f us: %.2f x\n",
        1e6 * drawing / chunks, 1e6 * generating / chunks, drawing / generating);
}

void whole_map(const std::string& world, const fs::path& directory) {
    const MapRequest request = request_for({-64, -64}, {63, 63}, world);
    const MapSize size = *map_size(request.from, request.to, request.scale);
    double drawing = 1e300, encoding = 1e300;
    uintmax_t png_bytes = 0;
    for (int round = 0; round < ROUNDS; round++) {
        MapImage image = make_map_image(size);
        drawing = std::min(drawing, seconds_of([&] {
                               MapCounts tally;
                               draw_map(request, size, image, processor_count(), tally, [](const std::string&) {});
                           }));
        const fs::path path = directory / "encoded.png";
        encoding = std::min(encoding, seconds_of([&] {
                                std::FILE* file = std::fopen(path.c_str(), "wb");
                                std::atomic<uint64_t> rows = 0;
                                const std::string failure = encode_png(
                                    file, image, [](uint64_t) {}, rows);
                                std::fclose(file);
                                if (!failure.empty()) std::abort();
                            }));
        png_bytes = fs::file_size(path);
    }
    std::printf(
        "A 128 x 128-chunk map (%llu x %llu pixels, %s raw), all threads: drawing %.0f ms (first touch "
        "of its memory included), PNG encoding %.0f ms (%.1f MiB file)\n",
        static_cast<unsigned long long>(size.width), static_cast<unsigned long long>(size.height),
        byte_text(size.bytes).c_str(), 1e3 * drawing, 1e3 * encoding, png_bytes / 1048576.0);
}

// The real program, from start to exit, with its peak resident memory from the kernel.
void real_program(const std::string& world, const fs::path& directory) {
    const std::string output = (directory / "map.png").string();
    const char* argv[] = {TARNEL_MAP_BINARY, "--from",  "-64,-64",     "--to", "63,63", "-o",
                          output.c_str(),    "--world", world.c_str(), nullptr};
    double best = 1e300;
    long peak_kib = 0;
    for (int round = 0; round < ROUNDS; round++) {
        const auto start = std::chrono::steady_clock::now();
        pid_t pid = 0;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) != 0) std::abort();
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        struct rusage usage = {};
        wait4(pid, &status, 0, &usage);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        peak_kib = std::max(peak_kib, usage.ru_maxrss);
    }
    const MapSize size = *map_size({-64, -64}, {63, 63}, 1);
    const double raw_mib = size.bytes / 1048576.0;
    std::printf(
        "tarnel-map, the same map to a file (flushed to disk): %.0f ms; peak memory %.1f MiB = the raw "
        "image %.1f MiB + %.1f MiB\n",
        1e3 * best, peak_kib / 1024.0, raw_mib, peak_kib / 1024.0 - raw_mib);
}

}  // namespace

int main() {
    BenchWorld bench;
    scaling(bench.world());
    per_chunk(bench.world());
    whole_map(bench.world(), bench.directory);
    real_program(bench.world(), bench.directory);
    return 0;
}
