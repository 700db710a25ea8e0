// walk.cpp: one part of a game's run in the working directory, for the power-cut checker, which
// records its file operations (record_disk.c). `first` collects trees, then holds the flushes back and
// ends as a kill would, its last changes only in the journal; `second` replays them, holds the flushes
// back over enough collections for the journal to be compacted, lets them land and ends as at Escape.
// Every line goes out as the game prints it; every tree's position is added to the file `trees`.
#include <stdio.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/math.h"
#include "core/player.h"
#include "core/store.h"
#include "core/store_folder.h"
#include "core/terrain.h"
#include "core/text.h"
#include "core/tiles.h"
#include "core/world.h"
#include "core/world_file.h"
#include "core/world_layout.h"

using namespace game;

namespace {

// Standard output and error unbuffered through one write() a piece, so that the recorder sees each
// line at the moment the game prints it.
ssize_t write_to(int fd, const char* bytes, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t put = write(fd, bytes + done, size - done);
        if (put <= 0) return done > 0 ? static_cast<ssize_t>(done) : -1;
        done += static_cast<size_t>(put);
    }
    return static_cast<ssize_t>(done);
}
ssize_t write_out(void*, const char* bytes, size_t size) { return write_to(1, bytes, size); }
ssize_t write_error(void*, const char* bytes, size_t size) { return write_to(2, bytes, size); }

void print_store_event(const StoreEvent& event) {
    print_line(is_notice(event) ? stdout : stderr, store_event_line(event));
}

// Every tree the chunk grows, in the order of its tiles.
std::vector<Vec2i> trees_of(Vec2i key) {
    const Chunk chunk = generate_chunk(key, WORLD_SEED);
    std::vector<Vec2i> trees;
    for (int64_t x = 0; x < CHUNK_SIZE; x++)
        for (int64_t y = 0; y < CHUNK_SIZE; y++) {
            const Collection* collection = collection_of(chunk.tiles[x][y]);
            if (collection && collection->interaction == TREE)
                trees.push_back({key.x * CHUNK_SIZE + x, key.y * CHUNK_SIZE + y});
        }
    return trees;
}

struct Walk {
    World& world;
    std::vector<Vec2i> trees;  // not collected yet, in the order they are taken
    std::ofstream noted;

    void collect(int count) {
        for (int i = 0; i < count && !trees.empty(); i++) {
            const Vec2i tree = trees.front();
            trees.erase(trees.begin());
            noted << tree.x << ' ' << tree.y << '\n' << std::flush;
            handle_tree_interaction(world, tree.x, tree.y);
            // Each change its own record, flushed before the next: the run is the same at any speed.
            wait_for_records(*folder_of(world.store).writer, std::chrono::minutes(1));
            collect_finished_saves(world.store);
        }
    }
};

void hold_flushes(const std::string& gate, bool held) {
    if (held) {
        std::ofstream{gate};
    } else {
        std::filesystem::remove(gate);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s first|second GATE TREES\n", argv[0]);
        return 2;
    }
    const std::string part = argv[1];
    const std::string gate = argv[2];
    stdout = fopencookie(nullptr, "w", {.read = nullptr, .write = write_out, .seek = nullptr, .close = nullptr});
    setvbuf(stdout, nullptr, _IONBF, 0);
    stderr = fopencookie(nullptr, "w", {.read = nullptr, .write = write_error, .seek = nullptr, .close = nullptr});
    setvbuf(stderr, nullptr, _IONBF, 0);

    World world;
    Walk walk{.world = world, .trees = {}, .noted = std::ofstream(argv[3], std::ios::app)};
    // Both parts take the same trees in the same order, a chunk's after another's, so that saves of
    // several chunks wait at once; the second part goes on where the first stopped.
    std::vector<std::vector<Vec2i>> by_chunk;
    for (const Vec2i key : {Vec2i{0, 0}, Vec2i{1, 0}, Vec2i{0, 1}, Vec2i{1, 1}, Vec2i{-1, 0}, Vec2i{0, -1}})
        by_chunk.push_back(trees_of(key));
    for (size_t nth = 0; nth < CHUNK_SIZE * CHUNK_SIZE; nth++)
        for (const std::vector<Vec2i>& trees : by_chunk)
            if (nth < trees.size()) walk.trees.push_back(trees[nth]);
    constexpr int FIRST_LANDED = 2;
    constexpr int FIRST_HELD = 4;
    if (part == "second") walk.trees.erase(walk.trees.begin(), walk.trees.begin() + FIRST_LANDED + FIRST_HELD);

    hold_flushes(gate, false);
    std::filesystem::create_directories("data/worlds");
    world = create_world(WORLD_NAME, WORLD_SEED);
    world.store.tell = print_store_event;
    if (const std::string refusal = lock_world(world); !refusal.empty()) {
        print_line(stderr, refusal);
        return 1;
    }
    // As a new world's first start makes it: its world file beside its chunks.
    if (part == "first") {
        if (const std::string failure = store_world_file(world.store, {.name = WORLD_NAME, .seed = WORLD_SEED});
            !failure.empty()) {
            print_line(stderr, failure);
            return 1;
        }
    }
    open_world_store(world);
    wait_for_saves(world.store);

    if (part == "first") {
        walk.collect(FIRST_LANDED);
        wait_for_saves(world.store);
        hold_flushes(gate, true);
        walk.collect(FIRST_HELD);
        // A kill: the writer is still held at its flush, and nothing more happens.
        std::_Exit(0);
    }
    walk.collect(2);
    wait_for_saves(world.store);
    // Far more records than chunks while nothing lands: the journal is rewritten on the way.
    hold_flushes(gate, true);
    walk.collect(48);
    hold_flushes(gate, false);
    wait_for_saves(world.store);
    walk.collect(3);
    return close_world(world) ? 0 : 1;
}
