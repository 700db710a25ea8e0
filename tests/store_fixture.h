// store_fixture.h: what the tests of the desktop's chunk store share: chunks to save, a disk whose
// flushes a test holds back or fails, a store over a fresh folder, and its writer for a scope.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/chunk_format.h"
#include "core/chunk_journal.h"
#include "core/descriptor.h"
#include "core/little_endian.h"
#include "core/chunk_read.h"
#include "core/store_folder.h"
#include "core/chunk_writer.h"
#include "core/files.h"
#include "core/terrain.h"
#include "core/text.h"
#include "core/tiles.h"
#include "core/world.h"
#include "core/world_layout.h"
#include "tests/same_chunk.h"
#include "tests/store_said.h"
#include "tests/test_dir.h"

using namespace game;
namespace fs = std::filesystem;

inline int64_t get_i64(const Bytes& bytes, size_t offset) {
    uint64_t value = 0;
    for (int i = 0; i < 8; i++) value |= static_cast<uint64_t>(bytes.at(offset + i)) << (8 * i);
    return static_cast<int64_t>(value);
}

// Every field varies from tile to tile, with negative and extreme atlas cells, every tile type and
// interaction, and the last biome id.
inline Chunk varied_chunk(Vec2i position) {
    Chunk chunk;
    chunk.position = position;
    chunk.biome_id = LAKE_ID;
    for (int64_t x = 0; x < CHUNK_SIZE; x++) {
        for (int64_t y = 0; y < CHUNK_SIZE; y++) {
            chunk.tiles[x][y] = {
                .atlas_pos = {(x - 16) * 1000003 + y, -y * 7919 - 1},
                .color = {static_cast<uint8_t>(x * 8 + 1), static_cast<uint8_t>(255 - y * 8),
                          static_cast<uint8_t>(x * y), static_cast<uint8_t>(128 + x)},
                .type = static_cast<TileType>((x + y) % (WATER + 1)),
                .interactable = (x * y) % 3 == 0,
                .interaction = static_cast<InteractionType>((x + 2 * y) % (TREE + 1)),
            };
        }
    }
    chunk.tiles[0][0].atlas_pos = {INT64_MIN, INT64_MAX};
    return chunk;
}

// A chunk whose every tile carries the round that wrote it, so that a file mixed from two saves
// shows itself; its biome id stays one that a chunk can have.
inline Chunk round_chunk(Vec2i position, int64_t round) {
    Chunk chunk = {};
    chunk.position = position;
    chunk.biome_id = static_cast<int32_t>(floor_mod(round, LAKE_ID + 1));
    for (auto& column : chunk.tiles)
        for (Tile& tile : column) tile.atlas_pos = {round, position.x};
    return chunk;
}

// The round a round_chunk was written in.
inline int64_t round_in(const Chunk& chunk) { return chunk.tiles[0][0].atlas_pos.x; }

// The file of the generated chunk (0, 3) with the byte at offset set to byte.
inline void write_generated_with(const std::string& path, size_t offset, uint8_t byte) {
    ChunkBytes bytes = encode_chunk(generate_chunk({0, 3}, WORLD_SEED));
    bytes[offset] = byte;
    write_bytes(path, Bytes(bytes.begin(), bytes.end()));
}

// Runs rounds in a child process, which tells after each round whose saves it has seen through
// (after(round) true), and kills it with SIGKILL after delay_us: the last round it told of.
inline int64_t last_round_before_a_kill(int delay_us, const std::function<void(int64_t round)>& round_of,
                                 const std::function<bool(int64_t round)>& after) {
    int told[2];
    if (pipe(told) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        close(told[0]);
        for (int64_t round = 1;; round++) {
            round_of(round);
            if (after(round) && write(told[1], &round, sizeof round) != sizeof round) _exit(2);
        }
    }
    close(told[1]);
    usleep(static_cast<useconds_t>(delay_us));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    int64_t last = 0;
    for (int64_t round = 0; read(told[0], &round, sizeof round) == sizeof round;) last = round;
    close(told[0]);
    return WIFSIGNALED(status) ? last : -1;
}

// Once the journal has tried every change asked for: whether each one is kept or saved, as the game
// prints their lines.
inline bool every_change_kept(ChunkStore& store) {
    if (!wait_for_records(*folder_of(store).writer, std::chrono::minutes(1))) return false;
    collect_finished_saves(store);
    for (const auto& [key, change] : store.unsaved)
        if (!change.kept) return false;
    return true;
}

// Stands in for the disk: counts the flushes that saves ask for and passes each on to the real one,
// held back while a test holds them, as by a disk that has not answered yet, and failing while a test
// makes them fail.
struct TestDisk {
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
    int held_back = 0;  // flushes waiting for the hold to end
    bool holding = false;
    int error = 0;  // what every flush fails with; 0 while they pass

    // The journal's flushes (its file and its folder's) are held, counted and failed only when asked: a
    // test that holds or fails the chunk files' saves still sees its changes kept.
    bool journal_too = false;

    static bool is_journal(int fd) {
        char target[4096];
        const ssize_t length = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
        if (length <= 0) return false;
        const std::string name(target, static_cast<size_t>(length));
        struct stat info;
        // The world's folder is flushed only for the journal; the chunk folder for chunk files.
        const bool folder = fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && !name.ends_with("/chunks");
        return folder || name.ends_with("/journal") || name.ends_with("/journal.new");
    }

    Disk disk() {
        return {.flush = [this](int fd) {
            std::unique_lock lock(mutex);
            if (!journal_too && is_journal(fd)) {
                lock.unlock();
                return fsync(fd);
            }
            calls++;
            held_back++;
            changed.notify_all();
            changed.wait(lock, [this] { return !holding; });
            held_back--;
            const int failure = error;
            lock.unlock();
            if (failure != 0) {
                errno = failure;
                return -1;
            }
            return fsync(fd);
        }};
    }
    void hold(bool held) {
        std::lock_guard lock(mutex);
        holding = held;
        changed.notify_all();
    }
    void fail_with(int failure) {
        std::lock_guard lock(mutex);
        error = failure;
    }
    // Until a save is in the middle of a flush, held there.
    bool a_flush_is_held() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::minutes(1), [this] { return held_back > 0; });
    }
    int flushes() {
        std::lock_guard lock(mutex);
        return calls;
    }
    void count_afresh() {
        std::lock_guard lock(mutex);
        calls = 0;
    }
};

// A store over the folder w, its flushes through the test's disk.
struct ChunkFiles : testing::Test {
    TestDir dir;
    TestDisk flushes;
    ChunkStore store;

    ChunkFiles() {
        fs::create_directories("w/chunks");
        store = another_store();
    }
    // One more store over the same folder, knowing nothing of what the others did.
    ChunkStore another_store() { return open_folder_store("w", flushes.disk()); }
    // The file of key afresh, as another store saved it, and one more store that knows nothing of it.
    ChunkStore store_beside_a_file(Vec2i key, const Chunk& chunk) {
        fs::remove(path(key));
        ChunkStore other = another_store();
        EXPECT_TRUE(store_chunk(other, key, chunk, DURABLE));
        return another_store();
    }
    static std::string path(Vec2i position) { return chunk_file_path("w", position); }
};

// A world over that folder, for what loading a chunk does: read it, else generate and save it.
struct LoadedChunks : ChunkFiles {
    World world;

    LoadedChunks() {
        world.data_path = "w";
        world.seed = WORLD_SEED;
        world.store = another_store();
    }
};

// The store's writer for the length of a scope, as the game runs it; flushes go free at its end.
struct RunningWriter {
    ChunkStore& store;
    TestDisk& flushes;

    RunningWriter(ChunkStore& running, TestDisk& disk, std::chrono::milliseconds notice_after = std::chrono::seconds(1))
        : store(running), flushes(disk) {
        start_store_writer(store, nullptr, notice_after);
    }
    ~RunningWriter() {
        flushes.hold(false);
        stop_saving_off_frame(store);
    }
    RunningWriter(const RunningWriter&) = delete;
    RunningWriter& operator=(const RunningWriter&) = delete;
};

// What the store reads for key, which has to be a chunk.
inline Chunk read_stored(ChunkStore& store, Vec2i key) {
    const std::optional<Chunk> chunk = read_stored_chunk(store, key);
    EXPECT_TRUE(chunk) << chunk_file_path(store.world_dir, key);
    return chunk.value_or(Chunk{});
}

// What a chunk file holds, read without touching any store.
inline Chunk read_back(const std::string& path) {
    const ChunkFileRead file = read_chunk_file(path);
    EXPECT_TRUE(file.chunk) << path << ": " << file.damage;
    return file.chunk.value_or(Chunk{});
}

// Everything in the chunk directory that is not a finished chunk file or a copy kept aside, and
// everything in its temporary directory, as .temporary/NAME.
inline std::vector<std::string> temporaries(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
        const std::string name = entry.path().filename().string();
        if (name == ".temporary" && entry.is_directory()) {
            for (const auto& inside : fs::directory_iterator(entry.path()))
                names.push_back(name + "/" + inside.path().filename().string());
        } else if (!name.ends_with(".chunk") && name.find(".chunk.damaged") == std::string::npos) {
            names.push_back(name);
        }
    }
    return names;
}

int count_lines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

// After a kill: nothing but chunk files and temporaries, and the files of chunks (0..chunks-1, 0) each
// a whole round_chunk of at least the round `at_least`, or, while that is 0, absent.
inline void expect_whole_files(ChunkStore& store, int64_t chunks, int64_t at_least) {
    for (const std::string& name : temporaries("w/chunks")) {
        EXPECT_TRUE(name.starts_with(".temporary/")) << name << " is neither a chunk file nor a temporary";
    }
    for (int64_t i = 0; i < chunks; i++) {
        const std::string file = ChunkFiles::path({i, 0});
        if (at_least == 0 && !fs::exists(file)) continue;
        ASSERT_EQ(fs::file_size(file), CHUNK_FILE_SIZE) << file;
        listen(store);
        const std::optional<Chunk> loaded = read_stored_chunk(store, {i, 0});
        ASSERT_EQ(said(store), "") << file;
        ASSERT_TRUE(loaded) << file;
        EXPECT_TRUE(same_chunk(*loaded, round_chunk({i, 0}, round_in(*loaded))));
        EXPECT_GE(round_in(*loaded), at_least) << file << ": a change seen landed is on disk";
    }
}
