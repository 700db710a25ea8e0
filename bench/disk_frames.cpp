// disk_frames: what a player feels of the disk, through the scripted raylib. Two figures:
//   collect  frames paced at 60 fps while a tree is collected every second, each in a tile of its
//            own so that every one is a change to save: the longest frame, and the longest time
//            from a change to the moment its file and directory are flushed (run it under
//            slow_disk.so to see a slow disk)
//   start    the time from start-up to the end of the first frame in a world of 100, 10,000 and
//            100,000 chunk files
//   walk     frames paced at 60 fps walking three chunks into new land and back into the saved land
//            it left: the longest frame each way, and the median frame of a crossing each way (run it
//            under slow_disk.so with TARNEL_CHUNK_CALL_DELAY_MS=40 TARNEL_FLUSH_DELAY_MS=40 for a slow disk)
//   replay   the same in a world whose journal holds 1,000 changes of different chunks that the
//            last game left unsaved, against the same world without a journal
// It builds on a tree without the chunk writer too, where a save is over when its frame is, so that
// both sides of a change can be measured with the same harness.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>

#include "core/chunk_journal.h"
#include "core/player.h"
#include "core/store_folder.h"
#include "core/terrain.h"
#include "core/world.h"
#include "core/world_layout.h"
#include "front/main.h"
#include "tests/fake_raylib.h"

using namespace game;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

namespace {

std::FILE* figures = nullptr;

double ms_between(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration<double, std::milli>(end - start).count();
}

double ms_since(Clock::time_point start) { return ms_between(start, Clock::now()); }

// The working directory the benchmark started in, and the temporary one it works in now, removed
// when the next is made and at exit, so that nothing is left behind.
struct WorkingDirectory {
    fs::path home = fs::current_path();
    fs::path current;
    ~WorkingDirectory() { leave(); }
    void leave() {
        fs::current_path(home);
        if (!current.empty()) fs::remove_all(current);
        current.clear();
    }
};
WorkingDirectory working;

// A new temporary working directory; the previous one is removed.
void fresh_directory() {
    std::string pattern = (fs::temp_directory_path() / "tarnel-disk-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    working.leave();
    working.current = pattern;
    fs::current_path(pattern);
}

double timed_frame(std::set<int> down, std::set<int> pressed) {
    fake::raylib.keys_down = std::move(down);
    fake::raylib.keys_pressed = std::move(pressed);
    fake::raylib.frame_time = 1.0f / 60.0f;
    const Clock::time_point start = Clock::now();
    frame(read_input());
    read_ahead_of_player();  // as the game's loop does after each frame
    return ms_since(start);
}

// Times from each change to the moment no save is pending any more, measured on a thread of its own
// while the frames go on.
struct LandingWatch {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Clock::time_point> changes;  // not yet waited for
    std::vector<double> gaps_ms;
    std::vector<double> kept_ms;  // from each change to its record's flush, when its line is printed
    bool done = false;
    std::thread thread;

    LandingWatch() {
        thread = std::thread([this] {
            std::unique_lock lock(mutex);
            for (;;) {
                changed.wait(lock, [this] { return done || !changes.empty(); });
                if (changes.empty()) return;
                const std::vector<Clock::time_point> waiting = std::move(changes);
                changes.clear();
                lock.unlock();
                wait_for_records(*folder_of(world.store).writer, std::chrono::minutes(1));
                const Clock::time_point kept = Clock::now();
                wait_for_chunk_saves(*folder_of(world.store).writer, std::chrono::minutes(1));
                const Clock::time_point landed = Clock::now();
                lock.lock();
                for (const Clock::time_point change : waiting) kept_ms.push_back(ms_between(change, kept));
                for (const Clock::time_point change : waiting) gaps_ms.push_back(ms_between(change, landed));
            }
        });
    }
    void changed_at(Clock::time_point change) {
        std::lock_guard lock(mutex);
        changes.push_back(change);
        changed.notify_all();
    }
    double longest() {
        {
            std::lock_guard lock(mutex);
            done = true;
            changed.notify_all();
        }
        if (thread.joinable()) thread.join();
        return gaps_ms.empty() ? 0 : *std::max_element(gaps_ms.begin(), gaps_ms.end());
    }
    double longest_to_kept() const { return kept_ms.empty() ? 0 : *std::max_element(kept_ms.begin(), kept_ms.end()); }
};

// A tree in the tile right of the player, a different tile in every round, collected in the last
// frame of each second; frames are paced to 1/60 s as the game paces them.
void collect_trees(int trees) {
    fresh_directory();
    fake::reset();
    if (!start_up().empty()) std::abort();
    timed_frame({KEY_D}, {});  // the first step loads the whole block
    const Vec2i start = vec2_to_vec2i(get_player_grid_position(player));
    // Rows of the player's chunk where the tile right of the player is ground, so that collecting a
    // tree there changes what the file holds.
    std::vector<int64_t> rows;
    for (int64_t y = 0; y < CHUNK_SIZE && static_cast<int>(rows.size()) < trees; ++y)
        if (get_world_tile(world, {start.x + 1, y}).type != NOTHING) rows.push_back(y);
    std::vector<double> frames;
    LandingWatch watch;
    const auto period = std::chrono::microseconds(16667);
    Clock::time_point next = Clock::now();
    for (const int64_t y : rows) {
        player.position.y = static_cast<float>(y * TILE_SIZE);
        get_world_tile(world, {start.x + 1, y}) = tree_tile;
        for (int f = 0; f < 60; ++f) {
            std::this_thread::sleep_until(next);
            next += period;
            const Clock::time_point began = Clock::now();
            frames.push_back(timed_frame({}, f == 59 ? std::set<int>{KEY_RIGHT} : std::set<int>{}));
            if (f == 59) watch.changed_at(began);
        }
    }
    const double longest_gap = watch.longest();
    const Clock::time_point closing = Clock::now();
    shut_down();
    const double close_ms = ms_since(closing);
    std::sort(frames.begin(), frames.end());
    std::fprintf(figures,
                 "collect: %d trees, %zu frames: longest %.2f ms, median %.3f ms; longest from a change to its "
                 "flushed record (its line) %.2f ms, to its flushed file %.2f ms; closing %.2f ms\n",
                 static_cast<int>(rows.size()), frames.size(), frames.back(), frames[frames.size() / 2],
                 watch.longest_to_kept(), longest_gap, close_ms);
}

// One world of each size, started in turn again and again, so that whatever else the disk is doing
// weighs on every size alike. The first start of a world also makes its lock file and its first
// chunk file, and with the chunk writer sweeps the older layout's temporaries from the chunk directory
// once: it is shown apart.
void start_with_files(const std::vector<int>& sizes, int starts) {
    const fs::path home = fs::current_path();
    std::vector<fs::path> worlds;
    for (const int files : sizes) {
        std::string pattern = (fs::temp_directory_path() / "tarnel-start-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        worlds.push_back(pattern);
        const fs::path chunks = worlds.back() / "data/worlds" / WORLD_NAME / "chunks";
        fs::create_directories(chunks);
        // Far from the start, so that only the directory's size matters.
        for (int i = 0; i < files; ++i) std::ofstream(chunks / chunk_file_name({1000000, i}));
    }
    std::vector<std::vector<double>> times(sizes.size());
    for (int run = 0; run < starts; ++run) {
        for (size_t w = 0; w < worlds.size(); ++w) {
            fs::current_path(worlds[w]);
            fake::reset();
            const Clock::time_point start = Clock::now();
            if (!start_up().empty()) std::abort();
            timed_frame({}, {});
            times[w].push_back(ms_since(start));
            shut_down();
            world = {};
        }
    }
    fs::current_path(home);
    for (size_t w = 0; w < worlds.size(); ++w) {
        std::vector<double> later(times[w].begin() + 1, times[w].end());
        std::sort(later.begin(), later.end());
        std::fprintf(figures,
                     "start: %6d chunk files: first frame after %.3f ms (median of %zu starts; the world's first "
                     "start %.3f ms)\n",
                     sizes[w], later[later.size() / 2], later.size(), times[w][0]);
        fs::remove_all(worlds[w]);
    }
}

// Start-up to the end of the first frame with and without a journal of `changes` records, one per
// chunk, none of them on disk; interleaved, so that the disk's other work weighs on both alike.
void start_with_journal(int changes, int starts) {
    fresh_directory();
    // Far from the start, so that only the replay matters: the chunks are not looked up at start.
    Bytes journal;
    {
        const int fd = open("journal", O_RDWR | O_CREAT | O_TRUNC, 0644);
        const Chunk base = generate_chunk({1000000, 0}, WORLD_SEED);
        for (int i = 0; i < changes; ++i) {
            Chunk chunk = base;
            chunk.position = {1000000, i};
            chunk.tiles[0][0] = tree_tile;
            if (!append_to_journal(fd, {.seed = WORLD_SEED, .name = WORLD_NAME}, {.key = chunk.position, .bytes = encode_chunk(chunk)})) {
                std::abort();
            }
        }
        close(fd);
    }
    std::vector<double> with, without;
    for (int run = 0; run < starts; ++run) {
        for (const bool journalled : {true, false}) {
            fs::remove_all("data");
            fs::create_directories("data/worlds/" + std::string(WORLD_NAME) + "/chunks");
            if (journalled) fs::copy_file("journal", "data/worlds/" + std::string(WORLD_NAME) + "/journal");
            fake::reset();
            const Clock::time_point start = Clock::now();
            if (!start_up().empty()) std::abort();
            timed_frame({}, {});
            (journalled ? with : without).push_back(ms_since(start));
            shut_down();
            world = {};
        }
    }
    std::sort(with.begin(), with.end());
    std::sort(without.begin(), without.end());
    const double a = with[with.size() / 2], b = without[without.size() / 2];
    std::fprintf(figures,
                 "replay: first frame after %.3f ms with a journal of %d changes, %.3f ms without (median of %d "
                 "starts each): %.2fx\n",
                 a, changes, b, starts, a / b);
}

// One step across the border beside the player, in the direction of key, on the first row where the
// step is not refused: the step's frame time.
double cross(int key, int64_t border_x, std::vector<double>& frames) {
    const auto period = std::chrono::microseconds(16667);
    for (int64_t y = 0; y < CHUNK_SIZE; ++y) {
        player.position = {static_cast<float>((key == KEY_D ? border_x - 1 : border_x) * TILE_SIZE),
                           static_cast<float>(y * TILE_SIZE)};
        player.move_timer = 0;
        const float before = player.position.x;
        std::this_thread::sleep_for(period);
        const double took = timed_frame({key}, {});
        frames.push_back(took);
        if (player.position.x != before) return took;
    }
    std::abort();
}

// Out three chunks into land nobody saw, and back through the chunks it saved on the way, with a
// second of plain frames after each crossing for the writer to keep up as it would in play.
void walk_out_and_back(int rounds) {
    std::vector<double> out_frames, back_frames, out_crossings, back_crossings;
    for (int round = 0; round < rounds; ++round) {
        fresh_directory();
        fake::reset();
        if (!start_up().empty()) std::abort();
        timed_frame({KEY_D}, {});  // the first step loads the whole block
        const auto settle = [&](std::vector<double>& frames) {
            for (int f = 0; f < 60; ++f) {
                std::this_thread::sleep_for(std::chrono::microseconds(16667));
                frames.push_back(timed_frame({}, {}));
            }
        };
        for (int64_t chunk = 1; chunk <= 3; ++chunk) {
            out_crossings.push_back(cross(KEY_D, chunk * CHUNK_SIZE, out_frames));
            settle(out_frames);
        }
        for (int64_t chunk = 3; chunk >= 1; --chunk) {
            back_crossings.push_back(cross(KEY_A, chunk * CHUNK_SIZE, back_frames));
            settle(back_frames);
        }
        shut_down();
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::fprintf(figures,
                 "walk: longest frame out %.2f ms, back %.2f ms; median crossing out %.3f ms, back %.3f ms "
                 "(%.2fx), over %d rounds of 3 crossings each way\n",
                 *std::max_element(out_frames.begin(), out_frames.end()),
                 *std::max_element(back_frames.begin(), back_frames.end()), median(out_crossings),
                 median(back_crossings), median(out_crossings) / median(back_crossings), rounds);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "all";
    // The figures go to the original standard output; the collected-tree lines go nowhere.
    figures = fdopen(dup(STDOUT_FILENO), "w");
    if (!figures || !std::freopen("/dev/null", "w", stdout)) return 1;
    if (what == "collect" || what == "all") collect_trees(10);
    if (what == "walk" || what == "all") walk_out_and_back(7);
    if (what == "start" || what == "all") start_with_files({100, 10000, 100000}, 21);
    if (what == "replay" || what == "all") start_with_journal(1000, 11);
    working.leave();
    return 0;
}
