// chunk_store_tests.cpp: the chunk file format, its names, and what storing and loading chunks do when
// files are damaged, writes or flushes fail, or the process dies in the middle of a save.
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
#include "core/chunk_store.h"
#include "core/chunk_writer.h"
#include "core/files.h"
#include "core/terrain.h"
#include "core/text.h"
#include "core/tiles.h"
#include "core/world.h"
#include "core/world_layout.h"
#include "tests/same_chunk.h"
#include "tests/test_dir.h"

using namespace game;
namespace fs = std::filesystem;

namespace {

int64_t get_i64(const Bytes& bytes, size_t offset) {
    uint64_t value = 0;
    for (int i = 0; i < 8; i++) value |= static_cast<uint64_t>(bytes.at(offset + i)) << (8 * i);
    return static_cast<int64_t>(value);
}

// Every field varies from tile to tile, with negative and extreme atlas cells, tile types and
// interactions outside the catalogue, and a biome id whose four bytes all differ.
Chunk varied_chunk(Vec2i position) {
    Chunk chunk;
    chunk.position = position;
    chunk.biome_id = -123456789;
    for (int64_t x = 0; x < CHUNK_SIZE; x++) {
        for (int64_t y = 0; y < CHUNK_SIZE; y++) {
            chunk.tiles[x][y] = {
                .atlas_pos = {(x - 16) * 1000003 + y, -y * 7919 - 1},
                .color = {static_cast<uint8_t>(x * 8 + 1), static_cast<uint8_t>(255 - y * 8),
                          static_cast<uint8_t>(x * y), static_cast<uint8_t>(128 + x)},
                .type = static_cast<TileType>((x + y) % 6),
                .interactable = (x * y) % 3 == 0,
                .interaction = static_cast<InteractionType>((x + 2 * y) % 3),
            };
        }
    }
    chunk.tiles[0][0].atlas_pos = {INT64_MIN, INT64_MAX};
    return chunk;
}

// A chunk whose every tile carries the round that wrote it, so that a file mixed from two saves
// shows itself.
Chunk round_chunk(Vec2i position, int64_t round) {
    Chunk chunk = {};
    chunk.position = position;
    chunk.biome_id = static_cast<int32_t>(round);
    for (auto& column : chunk.tiles)
        for (Tile& tile : column) tile.atlas_pos = {round, position.x};
    return chunk;
}

// Runs rounds in a child process, which tells after each round whose saves it has seen through
// (after(round) true), and kills it with SIGKILL after delay_us: the last round it told of.
int64_t last_round_before_a_kill(int delay_us, const std::function<void(int64_t round)>& round_of,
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

    Disk disk() {
        return {.flush = [this](int fd) {
            std::unique_lock lock(mutex);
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
    ChunkStore another_store() { return open_chunk_store("w", flushes.disk()); }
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
        stop_store_writer(store);
    }
    RunningWriter(const RunningWriter&) = delete;
    RunningWriter& operator=(const RunningWriter&) = delete;
};

// What the store reads for key, which has to be a chunk.
Chunk read_stored(ChunkStore& store, Vec2i key) {
    const std::optional<Chunk> chunk = read_stored_chunk(store, key);
    EXPECT_TRUE(chunk) << chunk_file_path(store.world_dir, key);
    return chunk.value_or(Chunk{});
}

// What a chunk file holds, read without touching any store.
Chunk read_back(const std::string& path) {
    const ChunkFileRead file = read_chunk_file(path);
    EXPECT_TRUE(file.chunk) << path << ": " << file.damage;
    return file.chunk.value_or(Chunk{});
}

// Everything in the chunk directory that is not a finished chunk file or a copy kept aside, and
// everything in its temporary directory, as .temporary/NAME.
std::vector<std::string> temporaries(const std::string& directory) {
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

}  // namespace

// --- Format ---

TEST_F(ChunkFiles, SavedChunkLoadsBackFieldForField) {
    const Chunk chunk = varied_chunk({3, -7});
    ASSERT_TRUE(store_chunk(store, {3, -7}, chunk, DURABLE));
    EXPECT_EQ(fs::file_size(path({3, -7})), CHUNK_FILE_SIZE);
    EXPECT_EQ(temporaries("w/chunks"), std::vector<std::string>{});
    testing::internal::CaptureStderr();
    const Chunk loaded = read_stored(store, {3, -7});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(same_chunk(loaded, chunk));
}

TEST_F(ChunkFiles, TileRecordsLieAtTheirOffsetsLittleEndian) {
    Chunk chunk = varied_chunk({0, 0});
    for (int64_t x = 0; x < CHUNK_SIZE; x++)
        for (int64_t y = 0; y < CHUNK_SIZE; y++) chunk.tiles[x][y].atlas_pos = {x * 32 + y, -(x * 32 + y)};
    chunk.tiles[0][1] = {.atlas_pos = {0x0102030405060708, -2},
                         .color = {0x11, 0x22, 0x33, 0x44},
                         .type = WATER,
                         .interactable = true,
                         .interaction = TREE};
    ASSERT_TRUE(store_chunk(store, {0, 0}, chunk, DURABLE));
    const Bytes bytes = read_bytes(path({0, 0}));
    ASSERT_EQ(bytes.size(), CHUNK_FILE_SIZE);

    const Bytes record(bytes.begin() + 39, bytes.begin() + 39 + 23);
    const Bytes expected = {8,    7,    6,    5,    4,    3,    2,    1,    0xFE, 0xFF, 0xFF, 0xFF,
                            0xFF, 0xFF, 0xFF, 0xFF, 0x11, 0x22, 0x33, 0x44, 3,    1,    1};
    EXPECT_EQ(record, expected) << "tile [0][1] at offset 39";

    struct Row {
        int64_t x, y;
        size_t offset;
    };
    for (const Row row : {Row{1, 0, 752}, Row{31, 31, 23545}, Row{0, 0, 16}, Row{5, 9, 16 + 23 * (32 * 5 + 9)}}) {
        EXPECT_EQ(get_i64(bytes, row.offset), row.x * 32 + row.y) << "tile [" << row.x << "][" << row.y << "]";
        EXPECT_EQ(get_i64(bytes, row.offset + 8), -(row.x * 32 + row.y)) << "tile [" << row.x << "][" << row.y << "]";
    }
}

TEST_F(ChunkFiles, PositionAndBiomeBytes) {
    struct Row {
        Vec2i position;
        int32_t biome_id;
        uint8_t position_byte;  // every one of the first 16 bytes
        Bytes biome_bytes;      // at 23,568
    };
    const Row rows[] = {
        {{-1, -1}, 3, 0xFF, {3, 0, 0, 0}},
        {{0, 0}, 0x11223344, 0x00, {0x44, 0x33, 0x22, 0x11}},
        {{0x0101010101010101, 0x0101010101010101}, -2, 0x01, {0xFE, 0xFF, 0xFF, 0xFF}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("chunk " + std::to_string(row.position.x) + "_" + std::to_string(row.position.y));
        Chunk chunk = generate_chunk(row.position, WORLD_SEED);
        chunk.biome_id = row.biome_id;
        ASSERT_TRUE(store_chunk(store, row.position, chunk, DURABLE));
        const Bytes bytes = read_bytes(path(row.position));
        ASSERT_EQ(bytes.size(), CHUNK_FILE_SIZE);
        EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 16), Bytes(16, row.position_byte));
        EXPECT_EQ(Bytes(bytes.begin() + 23568, bytes.end()), row.biome_bytes);
    }
}

TEST_F(ChunkFiles, FileNamesAfterSignedCoordinates) {
    struct Row {
        Vec2i position;
        const char* name;
    };
    const Row rows[] = {
        {{0, 0}, "w/chunks/0_0.chunk"},
        {{-1, 2}, "w/chunks/-1_2.chunk"},
        {{12, -30}, "w/chunks/12_-30.chunk"},
        {{-1, -1}, "w/chunks/-1_-1.chunk"},
        {{INT64_MIN, INT64_MAX}, "w/chunks/-9223372036854775808_9223372036854775807.chunk"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(chunk_file_path("w", row.position), row.name);
        EXPECT_TRUE(store_chunk(store, row.position, generate_chunk(row.position, WORLD_SEED), DURABLE));
        EXPECT_TRUE(fs::is_regular_file(row.name)) << row.name;
    }
}

TEST_F(ChunkFiles, NewFilesAre0644LessTheCreationMask) {
    struct Row {
        mode_t mask;
        fs::perms expected;
    };
    const Row rows[] = {{0, fs::perms(0644)}, {022, fs::perms(0644)}, {077, fs::perms(0600)}};
    const mode_t previous = umask(0);
    for (const Row& row : rows) {
        umask(row.mask);
        const Vec2i position = {static_cast<int64_t>(row.mask), 0};
        store_chunk(store, position, generate_chunk(position, WORLD_SEED), DURABLE);
        EXPECT_EQ(fs::status(path(position)).permissions(), row.expected) << "umask " << std::oct << row.mask;
    }
    umask(previous);
}

// Its start plays; the whole file is kept aside before a save can cut its tail off.
TEST_F(ChunkFiles, LongerFileLoadsFromItsStartAndIsKeptAsideWhole) {
    const Chunk chunk = varied_chunk({1, 1});
    ASSERT_TRUE(store_chunk(store, {1, 1}, chunk, DURABLE));
    Bytes bytes = read_bytes(path({1, 1}));
    bytes.insert(bytes.end(), 1000, 0xAB);
    write_bytes(path({1, 1}), bytes);
    std::ofstream(path({1, 1}) + ".damaged") << "an earlier copy";

    testing::internal::CaptureStderr();
    const Chunk loaded = read_stored(store, {1, 1});
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Chunk file w/chunks/1_1.chunk holds more than 23572 bytes: playing its first 23572, the whole file "
              "kept as w/chunks/1_1.chunk.damaged.1\n");
    EXPECT_TRUE(same_chunk(loaded, chunk));
    EXPECT_EQ(read_bytes(path({1, 1}) + ".damaged.1"), bytes);

    Chunk changed = loaded;
    changed.tiles[3][3] = nothing_tile;
    ASSERT_TRUE(store_chunk(store, {1, 1}, changed, DURABLE));
    EXPECT_EQ(fs::file_size(path({1, 1})), CHUNK_FILE_SIZE);
    EXPECT_EQ(read_bytes(path({1, 1}) + ".damaged.1"), bytes) << "the copy outlives the save";
    EXPECT_EQ(read_bytes(path({1, 1}) + ".damaged"),
              (Bytes{'a', 'n', ' ', 'e', 'a', 'r', 'l', 'i', 'e', 'r', ' ', 'c', 'o', 'p', 'y'}));
}

TEST_F(ChunkFiles, InteractableOnlyWhenTheByteIsOne) {
    const size_t offset = 16 + 21;  // tile [0][0]
    for (const uint8_t byte : {0, 1, 2, 255}) {
        SCOPED_TRACE("interactable byte " + std::to_string(byte));
        ASSERT_TRUE(store_chunk(store, {0, 0}, generate_chunk({0, 0}, WORLD_SEED), DURABLE));
        Bytes bytes = read_bytes(path({0, 0}));
        bytes[offset] = byte;
        write_bytes(path({0, 0}), bytes);

        const Chunk loaded = read_stored(store, {0, 0});
        EXPECT_EQ(loaded.tiles[0][0].interactable, byte == 1);
        ASSERT_TRUE(store_chunk(store, {0, 0}, loaded, DURABLE));
        EXPECT_EQ(read_bytes(path({0, 0}))[offset], byte == 1 ? 1 : 0) << "saved back as a clean 0 or 1";
    }
}

// --- What a save flushes ---

// A file that is exactly the chunk's bytes, a regular file of its own, is left alone: nothing written,
// nothing flushed, the same inode. Everything else goes through a flushed temporary renamed over the
// name, which the new inode shows, and leaves exactly the format's length.
TEST_F(ChunkFiles, SaveLeavesAloneOnlyAFileThatHoldsExactlyTheChunksBytes) {
    struct Row {
        const char* name;
        // Leaves the store's knowledge and the file as the case needs; returns the chunk to save.
        Chunk (*prepare)(ChunkStore& store, const std::string& file);
        bool left_alone;
    };
    const Row rows[] = {
        {"unchanged since loaded",
         [](ChunkStore& s, const std::string&) {
             return read_stored(s, {6, 6});
         },
         true},
        {"unchanged since saved",
         [](ChunkStore& s, const std::string&) {
             store_chunk(s, {6, 6}, varied_chunk({6, 6}), DURABLE);
             return varied_chunk({6, 6});
         },
         true},
        {"never read by this store, but holding its bytes",
         [](ChunkStore&, const std::string&) {
             return varied_chunk({6, 6});
         },
         true},
        {"changed since loaded",
         [](ChunkStore& s, const std::string&) {
             Chunk chunk = read_stored(s, {6, 6});
             chunk.tiles[9][9].atlas_pos.x++;
             return chunk;
         },
         false},
        {"loaded from a longer file",
         [](ChunkStore& s, const std::string& file) {
             Bytes bytes = read_bytes(file);
             bytes.push_back(0);
             write_bytes(file, bytes);
             return read_stored(s, {6, 6});
         },
         false},
        {"lengthened since saved",
         [](ChunkStore& s, const std::string& file) {
             store_chunk(s, {6, 6}, varied_chunk({6, 6}), DURABLE);
             std::ofstream(file, std::ios::binary | std::ios::app) << "x";
             return varied_chunk({6, 6});
         },
         false},
        {"rewritten in place by someone else since loaded",
         [](ChunkStore& s, const std::string& file) {
             Chunk chunk = read_stored(s, {6, 6});
             Bytes bytes = read_bytes(file);
             bytes[16 + 23 * 40] ^= 1;
             write_bytes(file, bytes);
             return chunk;
         },
         false},
        {"removed since loaded",
         [](ChunkStore& s, const std::string& file) {
             Chunk chunk = read_stored(s, {6, 6});
             fs::remove(file);
             return chunk;
         },
         false},
        {"a link to a copy of its bytes outside the world",
         [](ChunkStore& s, const std::string& file) {
             fs::copy_file(file, "outside.chunk", fs::copy_options::overwrite_existing);
             fs::remove(file);
             fs::create_symlink(fs::absolute("outside.chunk"), file);
             return read_stored(s, {6, 6});
         },
         false},
        {"loaded from a file whose bytes it saves differently",
         [](ChunkStore& s, const std::string& file) {
             Bytes bytes = read_bytes(file);
             bytes[16 + 21] = 2;  // interactable of tile [0][0], saved back as 0
             write_bytes(file, bytes);
             return read_stored(s, {6, 6});
         },
         false},
    };
    const std::string file = path({6, 6});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ChunkStore fresh = store_beside_a_file({6, 6}, varied_chunk({6, 6}));
        const Bytes saved = read_bytes(file);
        const Chunk chunk = row.prepare(fresh, file);
        const ino_t inode_before = inode_of(file);
        const Bytes bytes_before = read_bytes(file);
        const bool linked = fs::is_symlink(file);
        const auto outside_time = linked ? fs::last_write_time("outside.chunk") : fs::file_time_type{};

        flushes.count_afresh();
        ASSERT_TRUE(store_chunk(fresh, {6, 6}, chunk, DURABLE));
        EXPECT_EQ(flushes.flushes(), row.left_alone ? 0 : 2) << "the file, then its directory";
        EXPECT_EQ(inode_of(file) == inode_before, row.left_alone) << "the same file, not a new one renamed over it";
        EXPECT_EQ(temporaries("w/chunks"), std::vector<std::string>{});
        EXPECT_EQ(fs::file_size(file), CHUNK_FILE_SIZE);
        EXPECT_FALSE(fs::is_symlink(file));
        if (row.left_alone) {
            EXPECT_EQ(read_bytes(file), bytes_before);
        }
        EXPECT_TRUE(same_chunk(read_back(file), chunk));
        if (linked) {
            EXPECT_EQ(read_bytes("outside.chunk"), saved) << "the file the link led to is untouched";
            EXPECT_EQ(fs::last_write_time("outside.chunk"), outside_time) << "not even written over";
        }
    }
}

// A file that stood unchanged long enough before it was read is known from that read: saving the same
// bytes looks at its stamp only, and anything that shows on the stamp sends the save back to reading
// the file. Here every file counts as settled, as one written long before the game started.
TEST_F(ChunkFiles, ASettledFileIsKnownFromItsReadUntilItsStampChanges) {
    // Until the file's change time moves on: a rewrite within the same tick of the file system's clock
    // keeps the stamp, which is why a file written just before it is read is never known.
    const auto rewrite_until_stamp_moves = [](const std::string& file, const Bytes& bytes) {
        const std::optional<FileStamp> before = file_stamp_at(AT_FDCWD, file);
        for (int attempt = 0; attempt < 1000; attempt++) {
            write_bytes(file, bytes);
            const std::optional<FileStamp> after = file_stamp_at(AT_FDCWD, file);
            if (!before || !after || !same_stamp(*before, *after)) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ADD_FAILURE() << "the change time of " << file << " never moved";
    };
    struct Row {
        const char* name;
        std::function<void(const std::string& file)> behind_the_games_back;
        bool read_back;    // the save had to read the file
        bool left_alone;   // and found it holding the chunk's bytes
    };
    const Row rows[] = {
        {"unchanged", [](const std::string&) {}, false, true},
        {"removed", [](const std::string& file) { fs::remove(file); }, true, false},
        {"replaced by another file of the same bytes",
         [](const std::string& file) {
             fs::copy_file(file, "copy.chunk", fs::copy_options::overwrite_existing);
             fs::rename("copy.chunk", file);
         },
         true, true},
        {"replaced by another chunk's bytes",
         [](const std::string& file) {
             write_bytes("other.chunk", read_bytes(file));
             ChunkStore other = open_chunk_store("w");
             store_chunk(other, {6, 6}, varied_chunk({7, 7}), DURABLE);
         },
         true, false},
        {"rewritten in place with one byte changed",
         [&](const std::string& file) {
             Bytes bytes = read_bytes(file);
             bytes[16 + 23 * 40] ^= 1;
             rewrite_until_stamp_moves(file, bytes);
         },
         true, false},
        {"rewritten in place with the same bytes", [&](const std::string& file) { rewrite_until_stamp_moves(file, read_bytes(file)); },
         true, true},
        {"a link to a copy of its bytes in its place",
         [](const std::string& file) {
             fs::copy_file(file, "outside.chunk", fs::copy_options::overwrite_existing);
             fs::remove(file);
             fs::create_symlink(fs::absolute("outside.chunk"), file);
         },
         true, false},
    };
    const std::string file = path({6, 6});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ChunkStore game = store_beside_a_file({6, 6}, varied_chunk({6, 6}));
        game.settled = -std::chrono::hours(1);
        const Chunk chunk = read_stored(game, {6, 6});
        row.behind_the_games_back(file);
        const ino_t inode_before = inode_of(file);

        game.read_backs = 0;
        flushes.count_afresh();
        ASSERT_TRUE(store_chunk(game, {6, 6}, chunk, DURABLE));
        EXPECT_EQ(game.read_backs, row.read_back ? 1u : 0u);
        EXPECT_EQ(flushes.flushes(), row.left_alone ? 0 : 2);
        EXPECT_EQ(inode_of(file) == inode_before, row.left_alone);
        EXPECT_FALSE(fs::is_symlink(file));
        EXPECT_TRUE(same_chunk(read_back(file), chunk));
        // A second save of the same bytes knows the file no more than the first did.
        game.read_backs = 0;
        ASSERT_TRUE(store_chunk(game, {6, 6}, chunk, DURABLE));
        EXPECT_EQ(game.read_backs, row.read_back ? 1u : 0u);
    }
}

// A file written just before the store read it, even by another program, is read back when the same
// bytes are saved: a write after the read could have left its stamp as it was.
TEST_F(ChunkFiles, AFileWrittenJustBeforeItIsReadIsNeverKnownFromTheRead) {
    ChunkStore game = store_beside_a_file({6, 6}, varied_chunk({6, 6}));
    const Chunk chunk = read_stored(game, {6, 6});
    ASSERT_TRUE(store_chunk(game, {6, 6}, chunk, DURABLE));
    EXPECT_EQ(game.read_backs, 1u);
}

// A chunk read ahead is served by the read that follows while its file shows the same stamp, and
// that file is then known; anything done to the file since, by the store itself or behind its back,
// has the read take the file as it is now.
TEST_F(ChunkFiles, AChunkReadAheadIsServedWhileItsFileShowsTheSameStamp) {
    const Vec2i key = {6, 6};
    const std::string file = path(key);
    struct Row {
        const char* name;
        std::function<void(ChunkStore& game)> since;
        std::optional<Chunk> served;
    };
    const Row rows[] = {
        {"nothing", [](ChunkStore&) {}, round_chunk(key, 1)},
        {"removed", [&](ChunkStore&) { fs::remove(file); }, std::nullopt},
        {"replaced by another program",
         [&](ChunkStore&) {
             ChunkStore other = open_chunk_store("w");
             store_chunk(other, key, round_chunk(key, 2), DURABLE);
         },
         round_chunk(key, 2)},
        {"saved by the store itself", [&](ChunkStore& game) { store_chunk(game, key, round_chunk(key, 3), DURABLE); },
         round_chunk(key, 3)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ChunkStore game = store_beside_a_file(key, round_chunk(key, 1));
        game.settled = -std::chrono::hours(1);
        read_chunk_ahead(game, key);
        ASSERT_EQ(game.ahead.size(), 1u);
        row.since(game);

        const std::optional<Chunk> chunk = read_stored_chunk(game, key);
        EXPECT_TRUE(game.ahead.empty());
        ASSERT_EQ(chunk.has_value(), row.served.has_value());
        if (!chunk) continue;
        EXPECT_TRUE(same_chunk(*chunk, *row.served));
        game.read_backs = 0;
        ASSERT_TRUE(store_chunk(game, key, *chunk, DURABLE));
        EXPECT_EQ(game.read_backs, 0u) << "known from the read ahead or the read";
        EXPECT_TRUE(same_chunk(read_back(file), *row.served));
    }
    // A file written just before, or none at all, is not kept.
    ChunkStore game = another_store();
    read_chunk_ahead(game, key);
    read_chunk_ahead(game, {7, 7});
    EXPECT_TRUE(game.ahead.empty());
}

// --- Damaged files ---

TEST_F(LoadedChunks, UnusableFileIsReportedMovedAsideAndRegenerated) {
    struct Row {
        const char* name;
        void (*make)(const std::string& path);
        const char* reason;  // part of the message
    };
    const Row rows[] = {
        {"truncated", [](const std::string& p) { write_bytes(p, Bytes(10000, 0x5A)); }, "10000 of 23572 bytes"},
        {"empty", [](const std::string& p) { write_bytes(p, {}); }, "0 of 23572 bytes"},
        {"directory", [](const std::string& p) { fs::create_directory(p); }, "directory"},
        {"fifo", [](const std::string& p) { mkfifo(p.c_str(), 0644); }, "not a regular file"},
        {"link to a directory",
         [](const std::string& p) {
             fs::create_directories("elsewhere/directory");
             fs::create_symlink(fs::absolute("elsewhere/directory"), p);
         },
         "directory"},
        {"link to a fifo",
         [](const std::string& p) {
             fs::create_directories("elsewhere");
             mkfifo("elsewhere/fifo", 0644);
             fs::create_symlink(fs::absolute("elsewhere/fifo"), p);
         },
         "not a regular file"},
        {"link in a loop", [](const std::string& p) { fs::create_symlink(fs::path(p).filename(), p); },
         std::strerror(ELOOP)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string file = path({0, 3});
        const std::string aside = file + ".damaged";
        row.make(file);
        const fs::file_status before = fs::symlink_status(file);
        const Bytes before_bytes = fs::is_regular_file(before) ? read_bytes(file) : Bytes{};

        testing::internal::CaptureStderr();
        const ChunkFileRead read = read_chunk_file(file);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "reading alone says nothing";
        EXPECT_FALSE(read.chunk);
        EXPECT_EQ(read.kind, NOT_A_CHUNK);
        EXPECT_NE(read.damage.find(row.reason), std::string::npos) << read.damage;
        EXPECT_EQ(fs::symlink_status(file).type(), before.type()) << "reading alone moves nothing";
        EXPECT_FALSE(fs::exists(aside));

        testing::internal::CaptureStderr();
        const Chunk loaded = load_chunk({0, 3}, world);
        const std::string message = testing::internal::GetCapturedStderr();

        EXPECT_EQ(count_lines(message), 1) << message;
        EXPECT_NE(message.find(file), std::string::npos) << message;
        EXPECT_NE(message.find(row.reason), std::string::npos) << message;
        EXPECT_TRUE(same_chunk(loaded, generate_chunk({0, 3}, WORLD_SEED)));
        EXPECT_EQ(fs::symlink_status(aside).type(), before.type()) << "the damaged file is kept aside";
        if (fs::is_regular_file(before)) {
            EXPECT_EQ(read_bytes(aside), before_bytes);
        }
        EXPECT_EQ(read_bytes(file).size(), CHUNK_FILE_SIZE) << "the fresh chunk is saved";

        testing::internal::CaptureStderr();
        EXPECT_TRUE(same_chunk(load_chunk({0, 3}, world), loaded));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the next run reads the fresh file";
        fs::remove_all(file);
        fs::remove_all(aside);
    }
    EXPECT_TRUE(fs::is_directory("elsewhere/directory")) << "what a link led to stays where it is";
    EXPECT_EQ(fs::status("elsewhere/fifo").type(), fs::file_type::fifo);
}

// Damaged again and again, each damaged file is kept beside the earlier ones.
TEST_F(LoadedChunks, MovingAsideNeverReplacesAnEarlierCopy) {
    const std::string file = path({1, 2});
    const std::vector<std::string> asides = {file + ".damaged", file + ".damaged.1", file + ".damaged.2"};
    for (size_t damage = 0; damage < asides.size(); damage++) {
        write_bytes(file, Bytes(100 + damage, static_cast<uint8_t>(damage)));
        testing::internal::CaptureStderr();
        load_chunk({1, 2}, world);
        const std::string message = testing::internal::GetCapturedStderr();
        EXPECT_NE(message.find("moved to " + asides[damage] + ","), std::string::npos) << message;
    }
    for (size_t damage = 0; damage < asides.size(); damage++) {
        EXPECT_EQ(read_bytes(asides[damage]), Bytes(100 + damage, static_cast<uint8_t>(damage))) << asides[damage];
    }
    EXPECT_EQ(fs::file_size(file), CHUNK_FILE_SIZE);
}

// Unflushed: a power loss could only cost a file that the same generation makes again.
TEST_F(LoadedChunks, MissingFileIsGeneratedAndSavedSilentlyUnflushed) {
    const ChunkFileRead absent = read_chunk_file(path({-4, 9}));
    EXPECT_FALSE(absent.chunk);
    EXPECT_EQ(absent.damage, "") << "a missing file is not damage";
    EXPECT_FALSE(fs::exists(path({-4, 9})));

    flushes.count_afresh();
    testing::internal::CaptureStderr();
    const Chunk loaded = load_chunk({-4, 9}, world);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(flushes.flushes(), 0);
    EXPECT_TRUE(same_chunk(loaded, generate_chunk({-4, 9}, WORLD_SEED)));
    EXPECT_EQ(fs::file_size(path({-4, 9})), CHUNK_FILE_SIZE);
    EXPECT_EQ(temporaries("w/chunks"), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(path({-4, 9}) + ".damaged"));
    EXPECT_TRUE(same_chunk(read_back(path({-4, 9})), loaded));

    const ino_t inode = inode_of(path({-4, 9}));
    ASSERT_TRUE(save_chunk_at(loaded, {-4, 9}, world));
    EXPECT_EQ(inode_of(path({-4, 9})), inode) << "the file holds it already: left alone";
    EXPECT_EQ(flushes.flushes(), 0);
}

// Random bytes of random lengths, edges included: the loader never crashes, never reads past the
// end, reports every short file, and takes every whole one as it stands.
TEST_F(LoadedChunks, LoaderSurvivesRandomAndTruncatedFiles) {
    std::mt19937 random(20240611);
    std::vector<size_t> lengths = {0,   1,     7,     8,     15,    16,    17,    38,    39,   751,
                                   752, 23544, 23545, 23567, 23568, 23571, 23572, 23573, 30000};
    std::uniform_int_distribution<size_t> any_length(0, CHUNK_FILE_SIZE + 64);
    while (lengths.size() < 2000) lengths.push_back(any_length(random));
    // A quarter of the cases whole or longer, so the decoder sees plenty of random full files too.
    std::uniform_int_distribution<size_t> whole_length(CHUNK_FILE_SIZE, CHUNK_FILE_SIZE + 64);
    for (size_t i = 0; i < lengths.size(); i += 4) lengths[i] = whole_length(random);

    const Vec2i position = {2, -5};
    const std::string file = path(position);
    const std::string aside = file + ".damaged";
    const Chunk generated = generate_chunk(position, WORLD_SEED);
    for (size_t length : lengths) {
        SCOPED_TRACE("length " + std::to_string(length));
        Bytes bytes(length);
        for (size_t i = 0; i < length; i += 4) {
            const uint32_t word = static_cast<uint32_t>(random());
            for (size_t j = i; j < std::min(i + 4, length); j++) bytes[j] = static_cast<uint8_t>(word >> (8 * (j - i)));
        }
        write_bytes(file, bytes);

        testing::internal::CaptureStderr();
        const Chunk loaded = load_chunk(position, world);
        const std::string message = testing::internal::GetCapturedStderr();

        if (length < CHUNK_FILE_SIZE) {
            ASSERT_EQ(count_lines(message), 1) << message;
            ASSERT_NE(message.find(file), std::string::npos) << message;
            ASSERT_EQ(fs::file_size(aside), length);
            EXPECT_TRUE(same_chunk(loaded, generated));
        } else {
            if (length == CHUNK_FILE_SIZE) {
                ASSERT_EQ(message, "");
                ASSERT_FALSE(fs::exists(aside));
            } else {
                ASSERT_EQ(count_lines(message), 1) << message;
                ASSERT_EQ(read_bytes(aside), bytes) << "kept whole";
            }
            // Saved back, the bytes come out as they went in, but for interactable bytes made 0 or 1.
            Bytes expected(bytes.begin(), bytes.begin() + CHUNK_FILE_SIZE);
            for (size_t tile = 0; tile < 1024; tile++) {
                uint8_t& interactable = expected[16 + 23 * tile + 21];
                interactable = interactable == 1 ? 1 : 0;
            }
            ASSERT_TRUE(save_chunk_at(loaded, position, world));
            ASSERT_EQ(read_bytes(file), expected);
        }
        fs::remove(aside);
    }
}

// --- Failed saves ---

TEST_F(ChunkFiles, FailedSaveReturnsFalseNamesFileAndReasonAndLeavesNoTemporary) {
    struct Row {
        const char* name;
        void (*make)();
        int error;  // whose strerror text the message carries
    };
    const Row rows[] = {
        {"chunks directory missing", [] { fs::remove_all("w/chunks"); }, ENOENT},
        {"chunks is a plain file",
         [] {
             fs::remove_all("w/chunks");
             write_bytes("w/chunks", {1});
         },
         ENOTDIR},
        {"directory of the file's name", [] { fs::create_directories("w/chunks/4_4.chunk/inside"); }, EISDIR},
        {"disk full", [] {}, EFBIG},
        {"the disk fails to flush", [] {}, EIO},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all("w/chunks");
        fs::create_directory("w/chunks");
        row.make();
        ChunkStore fresh = another_store();
        const std::string file = path({4, 4});
        const Chunk chunk = generate_chunk({4, 4}, WORLD_SEED);
        bool saved;
        testing::internal::CaptureStderr();
        if (row.error == EFBIG || row.error == EIO) {
            ASSERT_TRUE(store_chunk(fresh, {4, 4}, varied_chunk({4, 4}), DURABLE));
            const Bytes old_bytes = read_bytes(file);
            if (row.error == EFBIG) {
                FileSizeLimit limit(10000);
                saved = store_chunk(fresh, {4, 4}, chunk, DURABLE);
            } else {
                flushes.fail_with(EIO);
                saved = store_chunk(fresh, {4, 4}, chunk, DURABLE);
                flushes.fail_with(0);
            }
            EXPECT_EQ(read_bytes(file), old_bytes) << "the old file stays whole";
        } else {
            saved = store_chunk(fresh, {4, 4}, chunk, DURABLE);
        }
        const std::string message = testing::internal::GetCapturedStderr();

        EXPECT_FALSE(saved);
        EXPECT_EQ(count_lines(message), 1) << message;
        EXPECT_NE(message.find(file), std::string::npos) << message;
        EXPECT_NE(message.find(std::strerror(row.error)), std::string::npos) << message;
        if (fs::is_directory("w/chunks")) {
            EXPECT_EQ(temporaries("w/chunks"), std::vector<std::string>{});
        }
    }
}

// A lasting failure is one line however many files meet it, and one more when a file is written again,
// unless a chunk that holds a change still fails for the same reason.
TEST_F(ChunkFiles, AFailureIsReportedOncePerReasonAndOnceWhenItClears) {
    fs::remove_all("w/chunks");
    const Chunk a = generate_chunk({1, 0}, WORLD_SEED);
    const Chunk b = generate_chunk({2, 0}, WORLD_SEED);

    testing::internal::CaptureStderr();
    for (int attempt = 0; attempt < 3; attempt++) {
        EXPECT_FALSE(store_chunk(store, {1, 0}, a, DURABLE));
        EXPECT_FALSE(store_chunk(store, {2, 0}, b, DURABLE));
    }
    std::string message = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_lines(message), 1) << message;
    EXPECT_NE(message.find("w/chunks: " + std::string(std::strerror(ENOENT))), std::string::npos) << message;

    fs::create_directory("w/chunks");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(store_chunk(store, {1, 0}, a, DURABLE));
    EXPECT_TRUE(store_chunk(store, {2, 0}, b, DURABLE));
    message = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_lines(message), 1) << message;
    EXPECT_NE(message.find("saved again"), std::string::npos) << message;

    fs::remove_all("w/chunks");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(store_chunk(store, {1, 0}, a, DURABLE));
    EXPECT_FALSE(store_chunk(store, {2, 0}, b, DURABLE));
    message = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_lines(message), 1) << "reported anew after it cleared: " << message;

    // A directory where a changed chunk's file belongs fails that chunk alone.
    fs::create_directories(path({1, 0}) + "/inside");
    testing::internal::CaptureStderr();
    note_chunk_change(store, {1, 0});
    EXPECT_FALSE(store_chunk(store, {1, 0}, a, DURABLE));
    EXPECT_TRUE(store_chunk(store, {2, 0}, b, DURABLE));
    EXPECT_FALSE(store_chunk(store, {1, 0}, a, DURABLE));
    message = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_lines(message), 2) << "the missing directory cleared, the change still fails: " << message;
    EXPECT_TRUE(holds_unsaved_change(store, {1, 0}));

    fs::remove_all(path({1, 0}));
    testing::internal::CaptureStderr();
    EXPECT_TRUE(store_chunk(store, {1, 0}, a, DURABLE));
    message = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_lines(message), 1) << message;
    EXPECT_NE(message.find("saved again"), std::string::npos) << message;
    EXPECT_FALSE(holds_unsaved_change(store, {1, 0}));
}

// A file that is there but cannot be read may hold the player's changes: it stays where it is, the
// chunk is played as generated, and what is played is never saved over it. Once the file reads again,
// its own chunk is played.
TEST_F(LoadedChunks, UnreadableFileIsLeftInPlaceAndNeverSavedOver) {
    const Vec2i changed = {5, -1}, unchanged = {6, -1};
    for (const Vec2i position : {changed, unchanged}) ASSERT_TRUE(save_chunk(varied_chunk(position), world));
    const Bytes bytes = read_bytes(path(changed));
    const Bytes unchanged_bytes = read_bytes(path(unchanged));

    // Too many open files: nothing to do with what the files hold.
    ChunkFileRead read;
    testing::internal::CaptureStderr();
    {
        NoFreeDescriptors none;
        read = read_chunk_file(path(changed));
        get_chunk(world, unchanged);
        set_tile(world, grass_tile, {32 * 5 + 3, -32 + 4});
    }
    std::string message = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(read.chunk);
    EXPECT_EQ(read.kind, UNREADABLE);
    EXPECT_EQ(read.damage, std::strerror(EMFILE));
    EXPECT_EQ(count_lines(message), 2) << "one line per file: " << message;
    EXPECT_NE(message.find(path(changed) + " (" + std::strerror(EMFILE) + ")"), std::string::npos) << message;
    Chunk expected = generate_chunk(changed, WORLD_SEED);
    expected.tiles[3][4] = grass_tile;
    EXPECT_TRUE(same_chunk(world.chunks.at(changed), expected));

    testing::internal::CaptureStderr();
    // Tried again, as the game tries every change not on disk yet.
    EXPECT_EQ(chunks_with_unsaved_changes(world.store), std::vector<Vec2i>{changed});
    EXPECT_FALSE(save_chunk_at(world.chunks.at(changed), changed, world));
    unload_chunk(changed, world);
    unload_chunk(unchanged, world);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "said once, when the file could not be read";
    EXPECT_EQ(world.chunks.count(changed), 1u) << "a change that cannot be saved stays in memory";
    EXPECT_TRUE(holds_unsaved_change(world.store, changed));
    EXPECT_EQ(world.chunks.count(unchanged), 0u) << "nothing in it that cannot be had again";
    EXPECT_EQ(read_bytes(path(changed)), bytes);
    EXPECT_EQ(read_bytes(path(unchanged)), unchanged_bytes);
    EXPECT_EQ(temporaries("w/chunks"), std::vector<std::string>{}) << "moved aside nothing";
    EXPECT_TRUE(same_chunk(get_chunk(world, unchanged), varied_chunk(unchanged)));

    // No read permission, as a normal user meets it.
    world = World{};
    world.data_path = "w";
    world.seed = WORLD_SEED;
    world.store = another_store();
    fs::permissions("w", fs::perms::all);
    fs::permissions("w/chunks", fs::perms::all);
    fs::permissions(path(changed), fs::perms::none);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        become_nobody(dir);
        const ChunkFileRead denied = read_chunk_file(path(changed));
        if (denied.kind != UNREADABLE || denied.damage != std::strerror(EACCES)) _exit(1);
        const Chunk& played = get_chunk(world, changed);
        if (std::memcmp(played.tiles, generate_chunk(changed, WORLD_SEED).tiles, sizeof played.tiles) != 0) _exit(2);
        unload_chunk(changed, world);
        set_tile(world, grass_tile, {32 * 5, -32});
        unload_chunk(changed, world);
        _exit(holds_unsaved_change(world.store, changed) && world.chunks.size() == 1 ? 0 : 3);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    fs::permissions(path(changed), fs::perms::owner_read);
    EXPECT_EQ(read_bytes(path(changed)), bytes);
    EXPECT_EQ(temporaries("w/chunks"), std::vector<std::string>{});
}

// --- Interrupted saves ---

// After a kill: nothing but chunk files and temporaries, and the files of chunks (0..chunks-1, 0) each
// a whole round_chunk of at least the round `at_least`, or, while that is 0, absent.
void expect_whole_files(ChunkStore& store, int64_t chunks, int64_t at_least) {
    for (const std::string& name : temporaries("w/chunks")) {
        EXPECT_TRUE(name.starts_with(".temporary/")) << name << " is neither a chunk file nor a temporary";
    }
    for (int64_t i = 0; i < chunks; i++) {
        const std::string file = ChunkFiles::path({i, 0});
        if (at_least == 0 && !fs::exists(file)) continue;
        ASSERT_EQ(fs::file_size(file), CHUNK_FILE_SIZE) << file;
        testing::internal::CaptureStderr();
        const std::optional<Chunk> loaded = read_stored_chunk(store, {i, 0});
        ASSERT_EQ(testing::internal::GetCapturedStderr(), "") << file;
        ASSERT_TRUE(loaded) << file;
        EXPECT_TRUE(same_chunk(*loaded, round_chunk({i, 0}, loaded->biome_id)));
        EXPECT_GE(loaded->biome_id, at_least) << file << ": a change seen landed is on disk";
    }
}

TEST_F(ChunkFiles, KilledSaverLeavesOnlyWholeFiles) {
    constexpr int CHUNKS = 16;
    std::mt19937 random(7);
    std::uniform_int_distribution<int> delay_us(0, 20000);
    for (int kill_number = 0; kill_number < 12; kill_number++) {
        SCOPED_TRACE("kill " + std::to_string(kill_number));
        const int64_t told = last_round_before_a_kill(
            delay_us(random),
            [&](int64_t round) {
                for (int64_t i = 0; i < CHUNKS; i++) store_chunk(store, {i, 0}, round_chunk({i, 0}, round), DURABLE);
            },
            [](int64_t) { return false; });
        ASSERT_EQ(told, 0) << "killed";
        expect_whole_files(store, CHUNKS, 0);
    }
    sweep_temporaries(store);
    EXPECT_EQ(temporaries("w/chunks"), std::vector<std::string>{});
}

// Killed while the writer has saves waiting and under way: every file is whole, and holds at least the
// round whose saves the game had seen land.
TEST_F(ChunkFiles, KilledWhileTheWriterHasSavesPendingLosesNoLandedChange) {
    constexpr int CHUNKS = 16;
    std::mt19937 random(11);
    std::uniform_int_distribution<int> delay_us(0, 100000);
    for (int kill_number = 0; kill_number < 16; kill_number++) {
        SCOPED_TRACE("kill " + std::to_string(kill_number));
        const int64_t last_landed = last_round_before_a_kill(
            delay_us(random),
            [&](int64_t round) {
                if (round == 1) start_store_writer(store, nullptr);
                for (int64_t i = 0; i < CHUNKS; i++) {
                    note_chunk_change(store, {i, 0});
                    store_chunk(store, {i, 0}, round_chunk({i, 0}, round), DURABLE);
                }
            },
            // Every other round waits for its saves; the others are overtaken while they wait.
            [&](int64_t round) {
                if (round % 2 == 1) return false;
                if (!wait_for_saves(store) || !chunks_with_unsaved_changes(store).empty()) _exit(1);
                return true;
            });
        ASSERT_GE(last_landed, 0) << "killed";
        expect_whole_files(store, CHUNKS, last_landed);
    }
    sweep_temporaries(store);
    EXPECT_EQ(temporaries("w/chunks"), std::vector<std::string>{});
}

// --- The journal ---

// A change counts from the moment store_chunk returns, when the game prints its line: a game killed at
// any moment after that, its flushes held or not, loses none, because the next start replays it.
TEST_F(ChunkFiles, AChangeHandedToTheWriterSurvivesAKillThroughTheJournal) {
    constexpr int CHUNKS = 8;
    std::mt19937 random(5);
    std::uniform_int_distribution<int> delay_us(0, 50000);
    for (int kill_number = 0; kill_number < 12; kill_number++) {
        SCOPED_TRACE("kill " + std::to_string(kill_number));
        const bool held = kill_number % 2 == 0;
        const int64_t last_queued = last_round_before_a_kill(
            delay_us(random),
            [&](int64_t round) {
                if (round == 1) {
                    flushes.hold(held);
                    start_store_writer(store, nullptr);
                } else {
                    collect_finished_saves(store);
                    usleep(1000);
                }
                for (int64_t i = 0; i < CHUNKS; i++) {
                    note_chunk_change(store, {i, 0});
                    store_chunk(store, {i, 0}, round_chunk({i, 0}, round), DURABLE);
                }
            },
            // Told as soon as the round is handed over, when the game would print its lines.
            [](int64_t) { return true; });
        ASSERT_GE(last_queued, 0) << "killed";

        ChunkStore next = another_store();
        testing::internal::CaptureStderr();
        replay_journal(next);
        testing::internal::GetCapturedStderr();
        EXPECT_TRUE(next.replayed.empty());
        EXPECT_FALSE(fs::exists("w/journal")) << "removed once all it held is saved";
        for (int64_t i = 0; i < CHUNKS && last_queued > 0; i++) {
            const std::optional<Chunk> loaded = read_stored_chunk(next, {i, 0});
            ASSERT_TRUE(loaded);
            EXPECT_TRUE(same_chunk(*loaded, round_chunk({i, 0}, loaded->biome_id)));
            EXPECT_GE(loaded->biome_id, last_queued) << "a change handed over is on disk";
        }
        fs::remove_all("w/chunks");
        fs::create_directories("w/chunks");
    }
}

// A record of the layout without world names, as a game of that layout appended it.
Bytes nameless_record(Vec2i key, const ChunkBytes& bytes) {
    Bytes out(8 + 16 + CHUNK_FILE_SIZE + 8);
    put_le(&out[0], 0x31726e6c54726154ull);
    put_le(&out[8], static_cast<uint64_t>(key.x));
    put_le(&out[16], static_cast<uint64_t>(key.y));
    std::memcpy(&out[24], bytes.data(), CHUNK_FILE_SIZE);
    uint64_t sum = 0xcbf29ce484222325ull;
    size_t at = 0;
    for (; at + 8 <= out.size() - 8; at += 8) sum = (sum ^ get_le(&out[at])) * 0x100000001b3ull;
    for (; at < out.size() - 8; at++) sum = (sum ^ out[at]) * 0x100000001b3ull;
    put_le(&out[out.size() - 8], sum);
    return out;
}

// The journal a store with this seed leaves for rounds 1, 2, ... of keys, its saves never landed.
Bytes journal_of(ChunkFiles& files, const std::vector<Vec2i>& keys, int64_t seed = WORLD_SEED) {
    ChunkStore writing = open_chunk_store("w", files.flushes.disk(), seed);
    files.flushes.hold(true);
    start_store_writer(writing, nullptr);
    for (size_t i = 0; i < keys.size(); i++)
        store_chunk(writing, keys[i], round_chunk(keys[i], static_cast<int64_t>(i + 1)), DURABLE);
    const Bytes journal = read_bytes("w/journal");
    files.flushes.hold(false);
    stop_store_writer(writing);
    fs::remove("w/journal");
    fs::remove_all("w/chunks");
    fs::create_directories("w/chunks");
    return journal;
}

// Records tell their own length and checksum, so the replay takes the newest whole record of each
// chunk past any damage; records of another world are not this world's to replay.
TEST_F(ChunkFiles, ReplayTakesTheNewestWholeRecordOfEachChunkPastDamage) {
    const std::vector<Vec2i> keys = {{1, 0}, {2, 0}, {1, 0}, {3, 0}};
    const Bytes whole = journal_of(*this, keys);
    const size_t record = whole.size() / 4;
    ASSERT_EQ(whole.size() % 4, 0u);
    Bytes nameless;
    for (size_t i = 0; i < keys.size(); i++) {
        const Bytes one = nameless_record(keys[i], encode_chunk(round_chunk(keys[i], static_cast<int64_t>(i + 1))));
        nameless.insert(nameless.end(), one.begin(), one.end());
    }
    const auto part = [&](size_t from, size_t to) {
        return Bytes(whole.begin() + static_cast<std::ptrdiff_t>(from), whole.begin() + static_cast<std::ptrdiff_t>(to));
    };
    const auto joined = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes& one : parts) out.insert(out.end(), one.begin(), one.end());
        return out;
    };
    Bytes flipped = whole;
    flipped[record + 5000] ^= 0x40;
    struct Row {
        const char* name;
        Bytes journal;
        std::vector<std::pair<Vec2i, int64_t>> expected;  // chunk and its round; round 0: no file
        const char* line;                                 // a line stderr holds, or null
        bool kept_aside = false;                          // the journal is moved to journal.damaged
    };
    const Row rows[] = {
        {"whole", whole, {{{1, 0}, 3}, {{2, 0}, 2}, {{3, 0}, 4}}, "Saved 3 changes that the last game left unsaved"},
        {"the last one torn", part(0, whole.size() - 100), {{{1, 0}, 3}, {{2, 0}, 2}, {{3, 0}, 0}}, "passed over"},
        {"the second overwritten", flipped, {{{1, 0}, 3}, {{2, 0}, 0}, {{3, 0}, 4}}, "passed over"},
        // A short append that could not be cut back, with whole records behind it.
        {"the second cut short", joined({part(0, record), part(record, record + 8192), part(2 * record, whole.size())}),
         {{{1, 0}, 3}, {{2, 0}, 0}, {{3, 0}, 4}}, "passed over"},
        {"nothing but a torn first", part(0, 10), {{{1, 0}, 0}, {{2, 0}, 0}, {{3, 0}, 0}}, "passed over"},
        {"of the layout without world names", nameless, {{{1, 0}, 3}, {{2, 0}, 2}, {{3, 0}, 4}}, "Saved 3 changes"},
        {"of another world", journal_of(*this, keys, WORLD_SEED + 1), {{{1, 0}, 0}, {{2, 0}, 0}, {{3, 0}, 0}},
         "holds 4 changes of another world", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        write_bytes("w/journal", row.journal);
        ChunkStore next = another_store();
        testing::internal::CaptureStderr();
        replay_journal(next);
        const std::string err = testing::internal::GetCapturedStderr();
        if (row.line) {
            EXPECT_NE(err.find(row.line), std::string::npos) << err;
        }
        for (const auto& [key, round] : row.expected) {
            SCOPED_TRACE(to_text(key));
            if (round == 0) {
                EXPECT_FALSE(fs::exists(path(key)));
                continue;
            }
            EXPECT_TRUE(same_chunk(read_back(path(key)), round_chunk(key, round)));
        }
        EXPECT_FALSE(fs::exists("w/journal"));
        EXPECT_EQ(fs::exists("w/journal.damaged"), row.kept_aside);
        if (row.kept_aside) {
            EXPECT_EQ(read_bytes("w/journal.damaged"), row.journal);
        }
        fs::remove("w/journal.damaged");
        fs::remove_all("w/chunks");
        fs::create_directories("w/chunks");
    }
}

// A replayed change is saved as any save of the game: whatever is in its file's place is kept aside
// first, never saved over, and a change already on disk is not counted as saved.
TEST_F(ChunkFiles, ReplaySavesPastWhateverLiesInTheChunksPlace) {
    const Vec2i key = {4, 0};
    const Bytes journal = journal_of(*this, {key});
    const ChunkBytes change = encode_chunk(round_chunk(key, 1));
    const Bytes longer = [&] {
        Bytes bytes(change.begin(), change.end());
        bytes.resize(CHUNK_FILE_SIZE + 100, 7);
        return bytes;
    }();
    struct Row {
        const char* name;
        std::function<void()> prepare;
        bool saved;         // "Saved 1 change" is said
        bool kept_aside;    // path.damaged holds what was there
    };
    const Row rows[] = {
        {"no file", [] {}, true, false},
        {"a folder", [&] { fs::create_directories(path(key) + "/inside"); }, true, true},
        {"longer than a chunk", [&] { write_bytes(path(key), longer); }, true, true},
        {"too short", [&] { write_bytes(path(key), Bytes(100, 1)); }, true, true},
        {"already the change", [&] { write_bytes(path(key), Bytes(change.begin(), change.end())); }, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.prepare();
        write_bytes("w/journal", journal);
        ChunkStore next = another_store();
        testing::internal::CaptureStderr();
        replay_journal(next);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.find("Saved 1 change") != std::string::npos, row.saved) << err;
        EXPECT_EQ(read_bytes(path(key)), Bytes(change.begin(), change.end()));
        EXPECT_TRUE(next.replayed.empty()) << "nothing left for a later start";
        EXPECT_FALSE(fs::exists("w/journal"));
        EXPECT_EQ(fs::exists(path(key) + ".damaged"), row.kept_aside) << err;
        if (row.name == std::string("a folder")) {
            EXPECT_TRUE(fs::is_directory(path(key) + ".damaged/inside"));
        }
        if (row.name == std::string("longer than a chunk")) {
            EXPECT_EQ(read_bytes(path(key) + ".damaged"), longer);
        }
        fs::remove_all("w/chunks");
        fs::create_directories("w/chunks");
    }
}

// A change in a chunk whose file could not be read cannot be saved in this run, and is not journaled
// either (its chunk was played as generated): the journal is emptied and removed as the other changes
// land, not kept for ever on its account.
TEST_F(ChunkFiles, AChangeThatCannotBeSavedKeepsNoJournalAlive) {
    store.unreadable.insert({9, 9});  // as reading its file found it
    {
        RunningWriter running(store, flushes);
        note_chunk_change(store, {9, 9});
        EXPECT_FALSE(store_chunk(store, {9, 9}, round_chunk({9, 9}, 1), DURABLE));
        note_chunk_change(store, {1, 0});
        store_chunk(store, {1, 0}, round_chunk({1, 0}, 2), DURABLE);
        ASSERT_TRUE(wait_for_saves(store));
        EXPECT_EQ(fs::file_size("w/journal"), 0u);
        EXPECT_TRUE(holds_unsaved_change(store, {9, 9}));
    }
    remove_journal_when_saved(store);
    EXPECT_FALSE(fs::exists("w/journal"));
}

// At start-up the replay goes to the writer, so the first frame does not wait for its flushes: each
// change lands by the normal flushed save before any other, and until it has, its chunk is read from
// the journal's bytes and kept in memory as a change.
TEST_F(LoadedChunks, TheReplayIsLandedByTheWriterItsBytesServedUntilThen) {
    write_bytes("w/journal", journal_of(*this, {{0, 0}, {1, 0}}));
    const std::vector<JournalRecord> records = journal_to_replay(world.store);
    ASSERT_EQ(records.size(), 2u);
    flushes.count_afresh();
    flushes.hold(true);
    start_store_writer(world.store, nullptr);
    replay_saved_changes(world.store, records);
    ASSERT_TRUE(flushes.a_flush_is_held());
    EXPECT_FALSE(fs::exists(path({1, 0})));
    EXPECT_TRUE(same_chunk(get_chunk(world, {1, 0}), round_chunk({1, 0}, 2))) << "the journal's bytes";
    EXPECT_TRUE(holds_unsaved_change(world.store, {1, 0}));
    unload_chunk({1, 0}, world);
    EXPECT_EQ(world.chunks.count({1, 0}), 1u) << "kept until its save lands";

    testing::internal::CaptureStderr();
    flushes.hold(false);
    ASSERT_TRUE(wait_for_saves(world.store));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Saved 2 changes that the last game left unsaved, from w/journal\n");
    EXPECT_EQ(flushes.flushes(), 4) << "each file and its folder flushed";
    for (const Vec2i key : {Vec2i{0, 0}, Vec2i{1, 0}}) {
        EXPECT_TRUE(same_chunk(read_back(path(key)), round_chunk(key, key.x + 1))) << to_text(key);
    }
    EXPECT_FALSE(holds_unsaved_change(world.store, {1, 0}));
    EXPECT_EQ(fs::file_size("w/journal"), 0u) << "emptied once all it held landed";
    stop_store_writer(world.store);
}

// Records of the journal while the game runs: a failed append is cut back and said, a journal removed
// or replaced is made anew with what has not landed, and a chunk changed again and again keeps one
// record, not one per change.
TEST_F(ChunkFiles, TheJournalCannotBeSilencedTornOrGrowWithoutBound) {
    const auto replayed_from = [&](const std::string& journal) {
        const Descriptor fd(open(journal.c_str(), O_RDONLY));
        std::vector<Vec2i> keys;
        for (const JournalRecord& record : read_journal(fd.fd, store.world).records) keys.push_back(record.key);
        std::sort(keys.begin(), keys.end());
        return keys;
    };
    RunningWriter running(store, flushes);
    flushes.hold(true);  // nothing lands, so the journal has to hold everything
    store_chunk(store, {1, 0}, round_chunk({1, 0}, 1), DURABLE);
    const uintmax_t one_record = fs::file_size("w/journal");

    testing::internal::CaptureStderr();
    {
        FileSizeLimit full(one_record + 8192);
        store_chunk(store, {2, 0}, round_chunk({2, 0}, 2), DURABLE);
        EXPECT_EQ(fs::file_size("w/journal"), one_record) << "cut back to its last whole record";
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("w/journal"), std::string::npos) << err;
    EXPECT_NE(err.find(std::strerror(EFBIG)), std::string::npos) << err;
    store_chunk(store, {3, 0}, round_chunk({3, 0}, 3), DURABLE);
    EXPECT_EQ(replayed_from("w/journal"), (std::vector<Vec2i>{{1, 0}, {2, 0}, {3, 0}}))
        << "the record that failed is written with the next";

    fs::remove("w/journal");
    testing::internal::CaptureStderr();
    store_chunk(store, {4, 0}, round_chunk({4, 0}, 4), DURABLE);
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("The journal w/journal was removed while the game ran; made anew with the 4 changes"),
              std::string::npos)
        << err;
    EXPECT_EQ(replayed_from("w/journal"), (std::vector<Vec2i>{{1, 0}, {2, 0}, {3, 0}, {4, 0}}));

    fs::remove("w/journal");
    fs::create_directory("w/journal");
    testing::internal::CaptureStderr();
    store_chunk(store, {5, 0}, round_chunk({5, 0}, 5), DURABLE);
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("is not a plain file: moved to w/journal.damaged"), std::string::npos) << err;
    EXPECT_TRUE(fs::is_directory("w/journal.damaged"));
    EXPECT_EQ(replayed_from("w/journal").size(), 5u);

    for (int64_t round = 6; round < 200; round++) store_chunk(store, {1, 0}, round_chunk({1, 0}, round), DURABLE);
    EXPECT_LE(fs::file_size("w/journal"), one_record * (32 + 2 * 5 + 1)) << "about twice what has not landed";
    const Descriptor fd(open("w/journal", O_RDONLY));
    for (const JournalRecord& record : read_journal(fd.fd, store.world).records)
        if (record.key == Vec2i{1, 0}) {
            EXPECT_EQ(decode_chunk(record.bytes).biome_id, 199) << "the newest";
        }
}

// The journal holds only what is not on disk yet: emptied once every change has landed, and a change
// that cannot be saved at start-up is played and kept as unsaved, its record kept with it.
TEST_F(ChunkFiles, TheJournalIsEmptiedWhenSavesLandAndKeptWhileTheyCannot) {
    Bytes journal;  // as a game killed with the second save under way would have left it
    {
        RunningWriter running(store, flushes);
        note_chunk_change(store, {1, 1});
        store_chunk(store, {1, 1}, round_chunk({1, 1}, 7), DURABLE);
        EXPECT_GT(fs::file_size("w/journal"), CHUNK_FILE_SIZE);
        ASSERT_TRUE(wait_for_saves(store));
        EXPECT_EQ(fs::file_size("w/journal"), 0u);
        note_chunk_change(store, {1, 1});
        flushes.hold(true);
        store_chunk(store, {1, 1}, round_chunk({1, 1}, 8), DURABLE);
        journal = read_bytes("w/journal");
    }
    EXPECT_EQ(fs::file_size("w/journal"), 0u) << "emptied once the save landed at the writer's stop";
    ASSERT_GT(journal.size(), CHUNK_FILE_SIZE);
    const ChunkBytes old = encode_chunk(round_chunk({1, 1}, 7));
    write_bytes(path({1, 1}), Bytes(old.begin(), old.end()));
    write_bytes("w/journal", journal);

    ChunkStore next = another_store();
    testing::internal::CaptureStderr();
    {
        FileSizeLimit full(10000);
        replay_journal(next);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(std::strerror(EFBIG)), std::string::npos) << err;
    EXPECT_EQ(read_bytes("w/journal"), journal) << "kept while its change is not on disk";
    const std::optional<Chunk> played = read_stored_chunk(next, {1, 1});
    ASSERT_TRUE(played);
    EXPECT_TRUE(same_chunk(*played, round_chunk({1, 1}, 8))) << "played with the change, not the old file";
    EXPECT_TRUE(holds_unsaved_change(next, {1, 1}));
    testing::internal::CaptureStderr();
    EXPECT_TRUE(store_chunk(next, {1, 1}, *played, DURABLE));
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(holds_unsaved_change(next, {1, 1}));
    remove_journal_when_saved(next);
    EXPECT_FALSE(fs::exists("w/journal"));
}

// --- The writer thread ---

// A change is kept as unsaved until its newest bytes land; a newer save takes the place of one that
// waits, so of three changes asked for while the first is under way, two are written, in order.
TEST_F(LoadedChunks, TheWriterLandsChangesInOrderTheNewestInPlaceOfOneThatWaits) {
    const Vec2i key = {2, 2};
    ASSERT_TRUE(save_chunk(round_chunk(key, 0), world));
    const Bytes old_bytes = read_bytes(path(key));
    RunningWriter writer(world.store, flushes);
    get_chunk(world, key);
    flushes.hold(true);
    flushes.count_afresh();
    testing::internal::CaptureStderr();
    for (int64_t round = 1; round <= 3; round++) {
        world.chunks.at(key) = round_chunk(key, round);
        note_chunk_change(world.store, key);
        save_chunk_at(world.chunks.at(key), key, world);
        if (round == 1) {
            ASSERT_TRUE(flushes.a_flush_is_held());
        }
    }
    EXPECT_EQ(pending_chunk_saves(*world.store.writer), 2u) << "the first under way, the third in place of the second";
    EXPECT_EQ(read_bytes(path(key)), old_bytes) << "nothing has landed";
    unload_chunk(key, world);
    collect_finished_saves(world.store);
    EXPECT_TRUE(world.chunks.contains(key)) << "a change not on disk stays in memory";
    EXPECT_TRUE(holds_unsaved_change(world.store, key));

    flushes.hold(false);
    ASSERT_TRUE(wait_for_saves(world.store));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(flushes.flushes(), 4) << "two saves, each flushing the file and its directory";
    EXPECT_TRUE(same_chunk(read_back(path(key)), round_chunk(key, 3)));
    EXPECT_FALSE(holds_unsaved_change(world.store, key));
    unload_chunk(key, world);
    EXPECT_FALSE(world.chunks.contains(key));
    EXPECT_EQ(temporaries("w/chunks"), std::vector<std::string>{});
}

// A chunk that holds no change of the game's own leaves the cache while its save is under way (its
// file was rewritten behind the game's back, so the save is a flushed one); asked for again, it comes
// back with the bytes of that save, not those of the file it is about to replace.
TEST_F(LoadedChunks, AChunkAskedForWhileItsSaveIsUnderWayComesBackWithTheNewestBytes) {
    const Vec2i key = {-3, 1};
    ASSERT_TRUE(save_chunk(round_chunk(key, 1), world));
    RunningWriter writer(world.store, flushes);
    ASSERT_TRUE(same_chunk(get_chunk(world, key), round_chunk(key, 1)));
    {
        ChunkStore other = another_store();
        ASSERT_TRUE(store_chunk(other, key, round_chunk(key, 9), DURABLE));
    }
    ASSERT_TRUE(same_chunk(read_back(path(key)), round_chunk(key, 9)));

    flushes.hold(true);
    unload_chunk(key, world);
    EXPECT_FALSE(world.chunks.contains(key)) << "nothing in it is lost with its save under way";
    ASSERT_TRUE(flushes.a_flush_is_held());
    EXPECT_TRUE(same_chunk(read_back(path(key)), round_chunk(key, 9))) << "the file is still the older one";
    EXPECT_TRUE(same_chunk(get_chunk(world, key), round_chunk(key, 1)));

    flushes.hold(false);
    ASSERT_TRUE(wait_for_saves(world.store));
    EXPECT_TRUE(same_chunk(read_back(path(key)), round_chunk(key, 1)));
    EXPECT_TRUE(same_chunk(load_chunk(key, world), round_chunk(key, 1)));
}

// A flushed save that fails in the writer keeps its change unsaved and the old file whole, said once
// however often it is tried again; the first save that lands says so and settles the change.
TEST_F(ChunkFiles, AChangeWhoseSaveFailsInTheWriterStaysUnsavedUntilASaveLands) {
    const Vec2i key = {7, -2};
    ASSERT_TRUE(store_chunk(store, key, round_chunk(key, 1), DURABLE));
    const Bytes old_bytes = read_bytes(path(key));
    RunningWriter writer(store, flushes);
    flushes.fail_with(EIO);
    note_chunk_change(store, key);
    testing::internal::CaptureStderr();
    for (int attempt = 0; attempt < 3; attempt++) {
        EXPECT_TRUE(store_chunk(store, key, round_chunk(key, 2), DURABLE)) << "left to the writer";
        ASSERT_TRUE(wait_for_saves(store));
        EXPECT_TRUE(holds_unsaved_change(store, key));
    }
    std::string message = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_lines(message), 1) << message;
    EXPECT_NE(message.find(path(key)), std::string::npos) << message;
    EXPECT_NE(message.find(std::strerror(EIO)), std::string::npos) << message;
    EXPECT_EQ(read_bytes(path(key)), old_bytes) << "the old file stays whole";
    EXPECT_EQ(temporaries("w/chunks"), std::vector<std::string>{});

    flushes.fail_with(0);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(store_chunk(store, key, round_chunk(key, 2), DURABLE));
    ASSERT_TRUE(wait_for_saves(store));
    message = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_lines(message), 1) << message;
    EXPECT_NE(message.find("saved again"), std::string::npos) << message;
    EXPECT_FALSE(holds_unsaved_change(store, key));
    EXPECT_TRUE(same_chunk(read_back(path(key)), round_chunk(key, 2)));
}

// Stopping, as the game does when it closes, lands every save first; a line says so only when the
// disk keeps the game waiting longer than the writer was told to wait quietly.
TEST_F(ChunkFiles, StoppingTheWriterLandsEverySaveAndSaysSoOnlyWhenItTakesLong) {
    struct Row {
        const char* name;
        int changes;
        bool held;  // the disk answers no flush until the line is out
        std::chrono::milliseconds notice_after;
        const char* output;
    };
    const Row rows[] = {
        {"nothing pending", 0, false, std::chrono::milliseconds(50), ""},
        {"saves that land well within the wait", 2, false, std::chrono::minutes(1), ""},
        {"a disk that keeps the game waiting", 2, true, std::chrono::milliseconds(50),
         "Saving 2 chunk files to disk before closing\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RunningWriter writer(store, flushes, row.notice_after);
        flushes.hold(row.held);
        for (int64_t i = 0; i < row.changes; i++) {
            note_chunk_change(store, {i, 5});
            store_chunk(store, {i, 5}, round_chunk({i, 5}, 4), DURABLE);
        }
        // The writer is asked to stop only once the line is out: then the disk answers again.
        std::thread release;
        if (row.held) {
            ChunkWriter& running = *store.writer;
            release = std::thread([&running, this] {
                {
                    std::unique_lock lock(running.mutex);
                    running.changed.wait(lock, [&running] { return running.stopping; });
                }
                flushes.hold(false);
            });
        }
        testing::internal::CaptureStdout();
        stop_store_writer(store);
        const std::string output = testing::internal::GetCapturedStdout();
        if (release.joinable()) release.join();
        EXPECT_EQ(output, row.output);
        EXPECT_EQ(chunks_with_unsaved_changes(store), std::vector<Vec2i>{});
        for (int64_t i = 0; i < row.changes; i++) {
            EXPECT_TRUE(same_chunk(read_back(path({i, 5})), round_chunk({i, 5}, 4)));
        }
        for (int64_t i = 0; i < row.changes; i++) fs::remove(path({i, 5}));
    }
}
