// map_bench.cpp: the world map's figures in one run, so that ratios hold on a busy machine: the map
// from chunks to PNG file (drawing, compressing, writing) on 1 to all threads, side by side with
// generate_chunk alone on as many threads, and zlib's deflate alone on the map's bands, the cost that the
// file's fixed bytes set; also beside processes that keep every core busy; the real
// tarnel-map on a 1024 x 1024-chunk map on one and on all threads, and its peak memory for 512 x 512
// chunks; the tiles of a played world, drawn and drawn again with nothing changed. Each figure of the
// table is the best of a few rounds; beside the busy processes every round is shown.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <spng.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/files.h"
#include "core/store_folder.h"
#include "core/terrain.h"
#include "tools/map/adler32.h"
#include "tools/map/map_render.h"
#include "tools/map/map_size.h"
#include "tools/map/png_stream.h"

using namespace game;
using namespace tarnel_map;
namespace fs = std::filesystem;

extern char** environ;

namespace {

constexpr int64_t SEED = 10172020;
constexpr int ROUNDS = 5;
constexpr int OWN_WORK_ROUNDS = 21;

double seconds_of(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double cpu_now(clockid_t clock) {
    timespec now = {};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// The processor time of all the process's threads: what the work costs, whatever else the machine runs
// meanwhile.
double cpu_seconds_of(const std::function<void()>& work) {
    const double start = cpu_now(CLOCK_PROCESS_CPUTIME_ID);
    work();
    return cpu_now(CLOCK_PROCESS_CPUTIME_ID) - start;
}

struct BenchDir {
    fs::path directory;
    BenchDir() {
        std::string pattern = (fs::temp_directory_path() / "tarnel-map-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        directory = pattern;
        fs::create_directories(directory / "world" / "chunks");
    }
    ~BenchDir() { fs::remove_all(directory); }
    std::string world() const { return (directory / "world").string(); }
    std::string path(const std::string& name) const { return (directory / name).string(); }
};

// The chunks of the rectangle through generate_chunk alone, on as many threads: what the processor
// gives at the moment, whatever the map adds.
void generate_all(Vec2i from, Vec2i to, int64_t threads) {
    const uint64_t across = static_cast<uint64_t>(to.x - from.x + 1);
    const uint64_t chunks = across * static_cast<uint64_t>(to.y - from.y + 1);
    std::atomic<uint64_t> next = 0;
    const auto work = [&] {
        for (uint64_t k = next++; k < chunks; k = next++) {
            const Chunk chunk = generate_chunk(
                {from.x + static_cast<int64_t>(k % across), from.y + static_cast<int64_t>(k / across)}, SEED);
            asm volatile("" : : "r"(&chunk) : "memory");
        }
    };
    std::vector<std::thread> helpers;
    for (int64_t t = 1; t < threads; t++) helpers.emplace_back(work);
    work();
    for (std::thread& helper : helpers) helper.join();
}

// The whole map to a file, as the program does it once it has checked its input.
void render_to_file(const std::string& world, Vec2i from, Vec2i to, int64_t threads, const std::string& path) {
    const MapRequest request = {.from = from, .to = to, .scale = 1, .world = world, .seed = SEED,
                                .grid = false, .biomes = false, .atlas = nullptr};
    const MapSize size = *map_size(from, to, 1);
    const SavedChunks saved = list_saved_chunks(world, false);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    MapCounts counts;
    const std::string failure = render_png(request, saved, size, threads, fd, counts, [](const std::string&) {});
    close(fd);
    if (!failure.empty()) std::abort();
}

// The map's scanlines, filter bytes included, cut into its bands: read back from its file as it stores
// them (packed indices with a palette), so that they are the very bytes it compressed.
std::vector<std::vector<uint8_t>> bands_of(const std::string& png, Vec2i from, Vec2i to) {
    const std::vector<uint8_t> file = *game::read_whole_file(png);
    spng_ctx* context = spng_ctx_new(0);
    spng_ihdr header = {};
    size_t size = 0;
    if (!context || spng_set_png_buffer(context, file.data(), file.size()) != 0 || spng_get_ihdr(context, &header) != 0)
        std::abort();
    const bool indexed = header.color_type == SPNG_COLOR_TYPE_INDEXED;
    const int format = indexed ? SPNG_FMT_PNG : SPNG_FMT_RGB8;
    if (spng_decoded_image_size(context, format, &size) != 0) std::abort();
    std::vector<uint8_t> rgb(size);
    if (spng_decode_image(context, rgb.data(), size, format, 0) != 0) std::abort();
    spng_ctx_free(context);
    const MapSize map = *map_size(from, to, 1);
    const MapLayout layout = map_layout(map, 1, 1);
    const uint64_t row_bytes = indexed ? (map.width * header.bit_depth + 7) / 8 : map.width * MAP_BYTES_PER_PIXEL;
    std::vector<std::vector<uint8_t>> bands;
    for (uint64_t top = 0; top < map.height;) {
        const uint64_t in_chunk = top % CHUNK_SIZE;
        const uint64_t rows = std::min<uint64_t>(layout.band_rows, CHUNK_SIZE - in_chunk);
        std::vector<uint8_t>& band = bands.emplace_back();
        for (uint64_t r = top; r < top + rows; r++) {
            band.push_back(0);
            band.insert(band.end(), &rgb[r * row_bytes], &rgb[(r + 1) * row_bytes]);
        }
        top += rows;
    }
    return bands;
}

struct BandCosts {
    double deflate = 0, adler = 0;  // processor seconds for all the bands
};

// Each band as the map hands it to zlib: just written, in the processor's cache; only the calls timed,
// on this thread's clock.
BandCosts time_bands(const std::vector<std::vector<uint8_t>>& bands) {
    PieceDeflater deflater;
    // As the map compresses flat squares.
    deflater.runs_only = true;
    PngPiece piece;
    std::vector<uint8_t> raw;
    BandCosts costs;
    uint32_t check = 0;
    for (size_t k = 0; k < bands.size(); k++) {
        raw = bands[k];
        const double start = cpu_now(CLOCK_THREAD_CPUTIME_ID);
        compress_piece(deflater, raw.data(), raw.size(), k + 1 == bands.size(), piece);
        const double middle = cpu_now(CLOCK_THREAD_CPUTIME_ID);
        check += adler32_of(1, raw.data(), raw.size());
        costs.deflate += middle - start;
        costs.adler += cpu_now(CLOCK_THREAD_CPUTIME_ID) - middle;
    }
    asm volatile("" : : "r"(check), "r"(piece.length));
    return costs;
}

struct OneThread {
    double generating = 1e300, map = 1e300, deflating = 1e300, summing = 1e300;  // processor seconds
};

// The map, generate_chunk alone and deflate alone on the map's bands, each on one thread and in
// processor time, over many short rounds taken in turn: each figure the least of its rounds, which a
// neighbour's load on the same core leaves out best.
OneThread one_thread(const BenchDir& bench, int rounds) {
    const Vec2i from = {-32, -32}, to = {31, 31};
    OneThread least;
    std::vector<std::vector<uint8_t>> bands;
    for (int round = 0; round < rounds; round++) {
        least.generating = std::min(least.generating, cpu_seconds_of([&] { generate_all(from, to, 1); }));
        least.map = std::min(least.map,
                             cpu_seconds_of([&] { render_to_file(bench.world(), from, to, 1, bench.path("o.png")); }));
        if (bands.empty()) bands = bands_of(bench.path("o.png"), from, to);
        const BandCosts costs = time_bands(bands);
        least.deflating = std::min(least.deflating, costs.deflate);
        least.summing = std::min(least.summing, costs.adler);
    }
    fs::remove(bench.path("o.png"));
    return least;
}

void own_work(const BenchDir& bench) {
    const OneThread least = one_thread(bench, OWN_WORK_ROUNDS);
    const double chunks = 64.0 * 64.0;
    const double own = least.map / least.generating - 1;
    std::printf(
        "The map's own work beyond generating its chunks, one thread, in processor time (a 64 x 64-chunk map, "
        "the least of %d rounds each): %.3f of the generation's, of which zlib's deflate alone (what the "
        "file's fixed bytes cost) %.3f, Adler-32 %.3f, the rest (looks, drawing, the pipeline, CRC, writing) "
        "%.3f; generate_chunk %.1f us a chunk, deflate %.1f us\n",
        OWN_WORK_ROUNDS, own, least.deflating / least.generating, least.summing / least.generating,
        own - (least.deflating + least.summing) / least.generating, 1e6 * least.generating / chunks,
        1e6 * least.deflating / chunks);
}

void scaling(const BenchDir& bench) {
    const Vec2i from = {-64, -64}, to = {63, 63};
    const int64_t all = processor_count();
    std::printf("A 128 x 128-chunk map at scale 1 to a PNG file, end to end (drawing, compressing, writing) beside "
                "generate_chunk alone, %lld processors:\n",
                static_cast<long long>(all));
    double map_single = 0, generating_single = 0;
    std::vector<int64_t> counts = {1, 2, 4, 8};
    if (all > 8) counts.push_back(all);
    for (const int64_t threads : counts) {
        if (threads > all) break;
        double generating = 1e300, map = 1e300;
        // Rounds of the two alternate, so that a neighbour's load falls on both alike.
        for (int round = 0; round < ROUNDS; round++) {
            generating = std::min(generating, seconds_of([&] { generate_all(from, to, threads); }));
            map = std::min(map, seconds_of([&] { render_to_file(bench.world(), from, to, threads, bench.path("s.png")); }));
        }
        if (threads == 1) map_single = map, generating_single = generating;
        const double chunks = 128.0 * 128.0;
        std::printf("  %2lld threads: map %8.0f chunks/s, %.2f of linear | generate_chunk alone %8.0f chunks/s, %.2f "
                    "of linear | map / generation %.2f\n",
                    static_cast<long long>(threads), chunks / map, map_single / map / threads, chunks / generating,
                    generating_single / generating / threads,
                    (map_single / map / threads) / (generating_single / generating / threads));
    }
}

// The processor time the map and generation alone spend on every thread against one, on a 128 x
// 128-chunk map: what waiting, spinning and making work again cost beyond the work itself.
void processor_time(const BenchDir& bench) {
    const Vec2i from = {-64, -64}, to = {63, 63};
    const int64_t all = processor_count();
    double map_one = 1e300, map_all = 1e300, generating_one = 1e300, generating_all = 1e300;
    for (int round = 0; round < ROUNDS; round++) {
        generating_one = std::min(generating_one, cpu_seconds_of([&] { generate_all(from, to, 1); }));
        generating_all = std::min(generating_all, cpu_seconds_of([&] { generate_all(from, to, all); }));
        map_one =
            std::min(map_one, cpu_seconds_of([&] { render_to_file(bench.world(), from, to, 1, bench.path("p.png")); }));
        map_all = std::min(map_all,
                           cpu_seconds_of([&] { render_to_file(bench.world(), from, to, all, bench.path("p.png")); }));
    }
    fs::remove(bench.path("p.png"));
    std::printf(
        "Processor time on %lld threads against one (a 128 x 128-chunk map, the least of %d rounds each): map "
        "%.3f (%.2f s against %.2f s), generate_chunk alone %.3f (%.2f s against %.2f s)\n",
        static_cast<long long>(all), ROUNDS, map_all / map_one, map_all, map_one, generating_all / generating_one,
        generating_all, generating_one);
}

// Processes that each keep a core busy until stopped: killed with the benchmark, and by their own alarm
// should even that fail, so that none outlives it.
struct BusyProcesses {
    std::vector<pid_t> pids;
    explicit BusyProcesses(int64_t count) {
        const pid_t parent = getpid();
        for (int64_t i = 0; i < count; i++) {
            const pid_t pid = fork();
            if (pid < 0) std::abort();
            if (pid == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (getppid() != parent) _exit(0);
                alarm(600);
                volatile uint64_t spin = 0;
                for (;;) spin = spin + 1;
            }
            pids.push_back(pid);
        }
    }
    ~BusyProcesses() {
        for (const pid_t pid : pids) kill(pid, SIGKILL);
        for (const pid_t pid : pids) waitpid(pid, nullptr, 0);
    }
};

// The map and generation alone on every core while as many other processes keep every core busy: a
// thread the map waits for is then often not running. The one-thread cost of each comes first, on the
// machine without those processes, so that every round gives the map's speed-up against generation's.
void busy(const BenchDir& bench, int64_t others, int rounds) {
    const Vec2i from = {-256, -256}, to = {255, 255};
    const int64_t all = processor_count();
    const OneThread single = one_thread(bench, 9);
    const double single_ratio = single.map / single.generating;
    const BusyProcesses spinning(others);
    std::printf(
        "A 512 x 512-chunk map at scale 1 on %lld threads beside %lld busy processes (one thread, before them: "
        "map / generation %.2f in processor time):\n",
        static_cast<long long>(all), static_cast<long long>(others), single_ratio);
    // Each round generation, the map twice and generation again: a load that rises or falls through the
    // round then weighs on both alike.
    const auto generating_once = [&] { return seconds_of([&] { generate_all(from, to, all); }); };
    const auto map_once = [&] {
        return seconds_of([&] { render_to_file(bench.world(), from, to, all, bench.path("b.png")); });
    };
    for (int round = 0; round < rounds; round++) {
        double generating = generating_once();
        const double map = (map_once() + map_once()) / 2;
        generating = (generating + generating_once()) / 2;
        std::printf(
            "  round %d: map %.2f s, generate_chunk alone %.2f s (each the mean of two): map / generation %.2f, "
            "the map's speed-up %.2f of generation's\n",
            round + 1, map, generating, map / generating, single_ratio / (map / generating));
    }
    fs::remove(bench.path("b.png"));
}

struct ProgramRun {
    double seconds = 0;
    long peak_kib = 0;
};

// The real program, from start to exit, with its peak resident memory from the kernel.
ProgramRun real_program(const std::vector<std::string>& arguments) {
    std::vector<std::string> words = {TARNEL_MAP_BINARY};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    struct rusage usage = {};
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
    return {.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
            .peak_kib = usage.ru_maxrss};
}

void large_map(const BenchDir& bench) {
    const std::string out = bench.path("large.png");
    const std::vector<std::string> rect = {"--from", "-512,-512", "--to", "511,511", "--world", bench.world(), "-o", out};
    const int64_t all = processor_count();
    std::vector<std::string> on_all = rect, on_one = rect;
    on_all.insert(on_all.end(), {"--threads", std::to_string(all)});
    on_one.insert(on_one.end(), {"--threads", "1"});
    const double generating_all = seconds_of([&] { generate_all({-512, -512}, {511, 511}, all); });
    const ProgramRun many = real_program(on_all);
    const uint64_t bytes = fs::file_size(out);
    const double generating_one = seconds_of([&] { generate_all({-512, -512}, {511, 511}, 1); });
    const ProgramRun one = real_program(on_one);
    std::printf("tarnel-map, 1024 x 1024 chunks (32768 x 32768 pixels, %.0f MiB file): 1 thread %.1f s, %lld threads "
                "%.1f s: %.2f of linear | generate_chunk alone: %.1f s, %.1f s: %.2f of linear; peak memory %.1f MiB\n",
                bytes / 1048576.0, one.seconds, static_cast<long long>(all), many.seconds,
                one.seconds / many.seconds / all, generating_one, generating_all, generating_one / generating_all / all,
                many.peak_kib / 1024.0);
    fs::remove(out);
}

void peak_memory(const BenchDir& bench) {
    const std::string out = bench.path("half.png");
    const ProgramRun run =
        real_program({"--from", "-256,-256", "--to", "255,255", "--world", bench.world(), "-o", out});
    std::printf("tarnel-map, 512 x 512 chunks (16384 x 16384 pixels, the image alone 768 MiB): %.2f s, peak memory "
                "%.1f MiB\n",
                run.seconds, run.peak_kib / 1024.0);
    fs::remove(out);
}

// Every file under root: inode, size and modification time, to tell a rewritten one.
std::map<std::string, std::string> file_states(const std::string& root) {
    std::map<std::string, std::string> states;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        struct stat info;
        if (lstat(entry.path().c_str(), &info) != 0) continue;
        states[entry.path().string()] = std::to_string(info.st_ino) + " " + std::to_string(info.st_size) + " " +
                                        std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
    }
    return states;
}

void tiles(const BenchDir& bench) {
    // A played world: 20 x 20 saved chunks.
    const std::string world = bench.path("played");
    fs::create_directories(world + "/chunks");
    ChunkStore store = open_folder_store(world);
    for (int64_t y = -10; y < 10; y++) {
        for (int64_t x = -10; x < 10; x++) {
            if (!store_chunk(store, {x, y}, generate_chunk({x, y}, SEED), NEW_FILE)) std::abort();
        }
    }
    const std::string out = bench.path("tiles");
    const std::vector<std::string> arguments = {"--tiles", out, "--world", world, "--atlas", TARNEL_ATLAS};
    const ProgramRun first = real_program(arguments);
    const std::map<std::string, std::string> before = file_states(out);
    const ProgramRun again = real_program(arguments);
    const std::map<std::string, std::string> after = file_states(out);
    size_t rewritten = 0;
    for (const auto& [path, state] : after) rewritten += before.contains(path) && before.at(path) == state ? 0 : 1;
    // One chunk changed: its tiles at every level.
    if (!store_chunk(store, {3, 3}, generate_chunk({4, 4}, SEED), NEW_FILE)) std::abort();
    const ProgramRun changed = real_program(arguments);
    const std::map<std::string, std::string> later = file_states(out);
    size_t redrawn = 0;
    for (const auto& [path, state] : later) redrawn += after.contains(path) && after.at(path) == state ? 0 : 1;
    // A larger map from the seed alone: memory stays that of a few tiles per thread.
    const std::string large = bench.path("large-tiles");
    const ProgramRun wide = real_program({"--tiles", large, "--from", "-32,-32", "--to", "31,31", "--world",
                                          bench.world(), "--atlas", TARNEL_ATLAS});
    size_t large_files = 0;
    uintmax_t large_bytes = 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(large)) {
        if (entry.is_regular_file()) large_files++, large_bytes += entry.file_size();
    }
    fs::remove_all(large);
    std::printf("tarnel-map --tiles, 64 x 64 chunks from the seed: %.2f s, %zu files, %.0f MiB, peak memory %.1f MiB\n",
                wide.seconds, large_files, large_bytes / 1048576.0, wide.peak_kib / 1024.0);
    std::printf("tarnel-map --tiles, a world of 20 x 20 saved chunks (%zu files): first run %.2f s, peak memory %.1f "
                "MiB; again with nothing changed %.3f s, %zu files rewritten; one chunk changed %.3f s, %zu files "
                "rewritten\n",
                after.size(), first.seconds, first.peak_kib / 1024.0, again.seconds, rewritten, changed.seconds, redrawn);
}

}  // namespace

int main(int argc, char** argv) {
    BenchDir bench;
    const std::string only = argc > 1 ? argv[1] : "";
    if (only.empty() || only == "scaling") own_work(bench), scaling(bench), processor_time(bench);
    if (only == "own") own_work(bench);
    if (only == "cpu") processor_time(bench);
    // "busy N R": beside N busy processes, by default one per processor, R rounds (3).
    if (only.empty() || only == "busy")
        busy(bench, argc > 2 ? std::atoll(argv[2]) : processor_count(), argc > 3 ? std::atoi(argv[3]) : 3);
    if (only.empty() || only == "memory") peak_memory(bench);
    if (only.empty() || only == "tiles") tiles(bench);
    if (only.empty() || only == "large") large_map(bench);
    return 0;
}
