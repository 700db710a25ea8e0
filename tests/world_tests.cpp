// world_tests.cpp: the world record and its chunk cache: what each lookup, write and unload does to
// the cache and to the files behind it.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/chunk_read.h"
#include "core/files.h"
#include "core/store_folder.h"
#include "core/terrain.h"
#include "core/world.h"
#include "core/world_layout.h"
#include "tests/other_game.h"
#include "tests/same_chunk.h"
#include "tests/store_said.h"
#include "tests/test_dir.h"

using namespace game;
namespace fs = std::filesystem;

namespace {

// A tile no generator would place, to see where it ends up.
const Tile marker_tile = {
    .atlas_pos = {-7, 99}, .color = {1, 2, 3, 4}, .type = WATER, .interactable = true, .interaction = TREE};

// A world as the game keeps it, its flushed saves carried out by the chunk writer.
struct Worlds : testing::Test {
    TestDir dir;
    World world;

    Worlds() {
        fs::create_directories("data/worlds");
        testing::internal::CaptureStdout();
        world = create_world("w", WORLD_SEED);
        testing::internal::GetCapturedStdout();
        start_store_writer(world.store, nullptr);
    }
    ~Worlds() override { stop_saving_off_frame(world.store); }
    std::string path(Vec2i position) const { return chunk_file_path(world.data_path, position); }
    // What the file of position holds, read without touching the world.
    Chunk read_back(Vec2i position) const {
        const ChunkFileRead file = read_chunk_file(path(position));
        EXPECT_TRUE(file.chunk) << path(position) << ": " << file.damage;
        return file.chunk.value_or(Chunk{});
    }

    // A chunk file as another run would have left it, with one marker tile at [lx][ly].
    void put_file(Vec2i file_position, Vec2i stored_position, int64_t lx, int64_t ly) {
        Chunk chunk = generate_chunk(stored_position, WORLD_SEED);
        chunk.position = stored_position;
        chunk.tiles[lx][ly] = marker_tile;
        ChunkStore other = open_folder_store(world.data_path);
        ASSERT_TRUE(store_chunk(other, file_position, chunk, DURABLE));
    }
    // Every file the saves left, temporaries included.
    size_t chunk_file_count() const {
        size_t count = 0;
        for (const auto& entry : fs::directory_iterator("data/worlds/w/chunks")) {
            const bool temporaries = entry.path().filename() == ".temporary";
            count += temporaries ? std::distance(fs::directory_iterator(entry.path()), {}) : 1;
        }
        return count;
    }
};

}  // namespace

// --- Creating the world ---

TEST(CreateWorld, ReportsOnlyAMissingWorldDirectory) {
    struct Row {
        const char* name;
        void (*prepare)();
        const char* output;
        bool made = true;  // the world's directories are there afterwards
    };
    const Row rows[] = {
        {"first start", [] {}, "Data dir: data/worlds/test_world does not exist\n"},
        {"world without chunks", [] { fs::create_directory("data/worlds/test_world"); }, ""},
        {"world is a link to a directory",
         [] {
             fs::create_directory("elsewhere");
             fs::create_directory_symlink("../../elsewhere", "data/worlds/test_world");
         },
         ""},
        // save_world names what is wrong; "does not exist" would be false.
        {"world is a plain file", [] { std::ofstream("data/worlds/test_world") << "x"; }, "", false},
        {"data/worlds is a plain file",
         [] {
             fs::remove("data/worlds");
             std::ofstream("data/worlds") << "x";
         },
         "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestDir dir;
        fs::create_directories("data/worlds");
        row.prepare();
        const mode_t previous = umask(0);
        testing::internal::CaptureStdout();
        const World world = create_world("test_world", WORLD_SEED);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), row.output);
        umask(previous);

        EXPECT_EQ(world.data_path, "data/worlds/test_world");
        EXPECT_EQ(world.seed, WORLD_SEED);
        EXPECT_TRUE(world.chunks.empty());
        if (!row.made) continue;
        EXPECT_TRUE(fs::is_directory("data/worlds/test_world/chunks"));
        EXPECT_EQ(fs::status("data/worlds/test_world/chunks").permissions(), fs::perms(0775));
    }
}

// Only the temporary folder is read, and of it only the names saves make are removed: nothing beside
// the chunk files is touched, whatever it is called.
TEST_F(Worlds, TheSweepClearsTemporariesOfInterruptedSavesOnly) {
    const auto names_in = [](const std::string& directory) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    };
    // Dot-files that end as a temporary would, and folders: the chunk folder is no place for a save's.
    std::vector<std::string> kept = {
        "0_3.chunk",  "0_3.chunk.damaged",   "0_3.chunk.damaged.1", ".hidden",           "notes.txt",
        ".0_3.chunk", ".notes.chunk.backup", ".my.chunk.letter",    ".0_3.chunk.a1B2c3", ".-12_-30.chunk.zzzzzz"};
    for (const std::string& name : kept) std::ofstream("data/worlds/w/chunks/" + name) << "x";
    for (const std::string name : {".dir.chunk.folder", ".0_4.chunk.abcdef"}) {
        fs::create_directory("data/worlds/w/chunks/" + name);
        kept.push_back(name);
    }

    sweep_temporaries(world.store);
    kept.push_back(".temporary");
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(names_in("data/worlds/w/chunks"), kept);
    EXPECT_TRUE(fs::is_empty("data/worlds/w/chunks/.temporary"));

    // In the temporary folder too, only the names saves make go.
    for (const char* name :
         {"0_3.chunk.a1B2c3", "-12_-30.chunk.zzzzzz", "anything", "01_2.chunk.a1B2c3", "0_3.chunk.a1B2c"})
        std::ofstream(std::string("data/worlds/w/chunks/.temporary/") + name) << "x";
    std::ofstream("data/worlds/w/chunks/.1_1.chunk.b2C3d4") << "x";
    sweep_temporaries(world.store);
    EXPECT_EQ(names_in("data/worlds/w/chunks/.temporary"),
              (std::vector<std::string>{"01_2.chunk.a1B2c3", "0_3.chunk.a1B2c", "anything"}));
    kept.push_back(".1_1.chunk.b2C3d4");
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(names_in("data/worlds/w/chunks"), kept) << "the chunk directory is not read again";
    fs::remove_all("data/worlds/w/chunks/.temporary");
    sweep_temporaries(world.store);
    EXPECT_EQ(names_in("data/worlds/w/chunks"), kept) << "not even when the temporary folder is made anew";
}

// --- Lookups ---

TEST_F(Worlds, MissIsGeneratedAndSavedAndSecondLookupStaysInMemory) {
    Chunk& first = get_chunk(world, {2, -3});
    EXPECT_EQ(first.position, (Vec2i{2, -3}));
    const Chunk generated = generate_chunk({2, -3}, WORLD_SEED);
    EXPECT_TRUE(same_chunk(first, generated));
    ASSERT_TRUE(wait_for_saves(world.store)) << "saved off the frame";
    ASSERT_EQ(fs::file_size(path({2, -3})), CHUNK_FILE_SIZE);

    fs::remove(path({2, -3}));
    Chunk& second = get_chunk(world, {2, -3});
    EXPECT_EQ(&second, &first);
    EXPECT_FALSE(fs::exists(path({2, -3}))) << "a cached chunk is neither read nor generated again";
    EXPECT_EQ(world.chunks.size(), 1u);
}

TEST_F(Worlds, MissReadsAnExistingFile) {
    put_file({5, 5}, {5, 5}, 3, 4);
    EXPECT_TRUE(same_tile(get_chunk(world, {5, 5}).tiles[3][4], marker_tile));
}

TEST_F(Worlds, WorldTileLiesInTheFlooredChunkAndPlace) {
    struct Row {
        Vec2i tile, chunk, local;
    };
    const Row rows[] = {
        {{-1, -1}, {-1, -1}, {31, 31}},      {{0, 0}, {0, 0}, {0, 0}},
        {{31, 32}, {0, 1}, {31, 0}},         {{-32, -33}, {-1, -2}, {0, 31}},
        {{1000, -1000}, {31, -32}, {8, 24}}, {{-65, 64}, {-3, 2}, {31, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("tile " + std::to_string(row.tile.x) + ", " + std::to_string(row.tile.y));
        Tile& tile = get_world_tile(world, row.tile);
        ASSERT_EQ(world.chunks.count(row.chunk), 1u);
        EXPECT_EQ(&tile, &world.chunks.at(row.chunk).tiles[row.local.x][row.local.y]);
        EXPECT_EQ(&get_chunk_from_world_pos(world, vec2i_to_vec2(row.tile)), &world.chunks.at(row.chunk));
    }
    EXPECT_EQ(world.chunks.size(), std::size(rows));
}

// --- Writes ---

TEST_F(Worlds, SetTileOnUncachedChunkLoadsChangesWritesAndKeepsIt) {
    put_file({-1, 0}, {-1, 0}, 0, 0);
    set_tile(world, grass_tile, {-2, 5});  // chunk (-1, 0), place [30][5]
    ASSERT_TRUE(wait_for_saves(world.store));

    ASSERT_EQ(world.chunks.count({-1, 0}), 1u);
    const Chunk& cached = world.chunks.at({-1, 0});
    EXPECT_TRUE(same_tile(cached.tiles[0][0], marker_tile)) << "loaded from its file, not generated";
    EXPECT_TRUE(same_tile(cached.tiles[30][5], grass_tile));

    const Chunk on_disk = read_back({-1, 0});
    EXPECT_TRUE(same_tile(on_disk.tiles[30][5], grass_tile)) << "written without the chunk leaving the cache";
    EXPECT_TRUE(same_tile(on_disk.tiles[0][0], marker_tile));
}

TEST_F(Worlds, SetTileWithoutAFileGeneratesAndWritesTheChange) {
    set_tile(world, marker_tile, {40, 40});
    ASSERT_TRUE(wait_for_saves(world.store));
    Chunk expected = generate_chunk({1, 1}, WORLD_SEED);
    expected.tiles[8][8] = marker_tile;
    const Chunk on_disk = read_back({1, 1});
    EXPECT_TRUE(same_chunk(on_disk, expected));
}

// --- Unloading and saving ---

TEST_F(Worlds, UnloadWritesAndDropsACachedChunkOnly) {
    set_chunk_tile(get_chunk(world, {0, 0}), marker_tile, 1, 2);
    ASSERT_TRUE(wait_for_saves(world.store)) << "its generated file";
    const size_t files = chunk_file_count();

    unload_chunk({7, 7}, world);
    EXPECT_EQ(world.chunks.size(), 1u);
    EXPECT_EQ(chunk_file_count(), files) << "an absent key writes nothing";
    EXPECT_FALSE(fs::exists(path({7, 7})));

    unload_chunk({0, 0}, world);
    EXPECT_TRUE(world.chunks.empty());
    ASSERT_TRUE(wait_for_saves(world.store));
    EXPECT_TRUE(same_tile(read_back({0, 0}).tiles[1][2], marker_tile));
}

// A chunk whose file already holds its bytes leaves it alone; one changed only in memory goes through
// a new file renamed over the old.
TEST_F(Worlds, UnloadLeavesAFileThatHoldsTheChunkAloneAndRenamesAChangeOverIt) {
    get_chunk(world, {0, 0});
    set_tile(world, marker_tile, {32, 0});  // chunk (1, 0), saved at once
    ASSERT_TRUE(wait_for_saves(world.store));
    set_chunk_tile(get_chunk(world, {2, 0}), marker_tile, 0, 0);

    struct Row {
        Vec2i position;
        bool left_alone;
    };
    for (const Row row : {Row{{0, 0}, true}, Row{{1, 0}, true}, Row{{2, 0}, false}}) {
        SCOPED_TRACE(path(row.position));
        const ino_t inode = inode_of(path(row.position));
        const Bytes before = read_bytes(path(row.position));
        const Chunk cached = world.chunks.at(row.position);

        unload_chunk(row.position, world);
        ASSERT_TRUE(wait_for_saves(world.store));
        EXPECT_EQ(inode_of(path(row.position)) == inode, row.left_alone);
        if (row.left_alone) {
            EXPECT_EQ(read_bytes(path(row.position)), before);
        }
        EXPECT_EQ(world.chunks.count(row.position), 0u);
        EXPECT_TRUE(same_chunk(read_back(row.position), cached));
    }
    EXPECT_EQ(chunk_file_count(), 3u) << "no temporary left";
}

// On a failing disk a chunk that holds a change stays cached until a save succeeds; one that holds
// none goes, since its file or its generation gives it back.
TEST_F(Worlds, OnlyAChangeWhoseSaveFailsKeepsItsChunkCached) {
    get_chunk(world, {1, 0});
    get_chunk(world, {0, 0});
    ASSERT_TRUE(wait_for_saves(world.store)) << "their generated files";
    fs::remove_all("data/worlds/w/chunks");

    listen(world.store);
    get_chunk(world, {2, 0});
    set_tile(world, marker_tile, {1, 2});
    for (int sweep = 0; sweep < 3; sweep++) {
        for (const Vec2i key : {Vec2i{0, 0}, Vec2i{1, 0}, Vec2i{2, 0}}) unload_chunk(key, world);
        ASSERT_TRUE(wait_for_saves(world.store));
    }
    EXPECT_FALSE(unload_chunk({0, 0}, world)) << "its change keeps it";
    ASSERT_TRUE(wait_for_saves(world.store));
    const std::string message = said(world.store);
    EXPECT_EQ(world.chunks.size(), 1u);
    ASSERT_EQ(world.chunks.count({0, 0}), 1u) << "kept with its change";
    EXPECT_TRUE(same_tile(world.chunks.at({0, 0}).tiles[1][2], marker_tile));
    EXPECT_TRUE(holds_unsaved_change(world.store, {0, 0}));
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << "one line for the one reason: " << message;

    fs::create_directory("data/worlds/w/chunks");
    listen(world.store);
    unload_chunk({0, 0}, world);
    ASSERT_TRUE(wait_for_saves(world.store));
    const std::string cleared = said(world.store);
    EXPECT_NE(cleared.find("saved again"), std::string::npos) << cleared;
    EXPECT_TRUE(unload_chunk({0, 0}, world)) << "its change landed: nothing keeps it now";
    EXPECT_TRUE(world.chunks.empty());
    EXPECT_FALSE(holds_unsaved_change(world.store, {0, 0}));
    EXPECT_TRUE(same_tile(read_back({0, 0}).tiles[1][2], marker_tile));
}

TEST_F(Worlds, SaveWorldWritesEveryCachedChunk) {
    save_world(world);
    EXPECT_EQ(chunk_file_count(), 0u) << "an empty cache writes nothing";

    const std::vector<Vec2i> keys = {{0, 0}, {-1, -1}, {3, -2}};
    for (const Vec2i key : keys) set_chunk_tile(get_chunk(world, key), marker_tile, 31, 0);
    EXPECT_TRUE(save_world(world));
    ASSERT_TRUE(wait_for_saves(world.store));
    for (const Vec2i key : keys) {
        EXPECT_TRUE(same_tile(read_back(key).tiles[31][0], marker_tile)) << path(key);
    }
}

// Without its folder the world says what is wrong, as far down the path as it goes, and saves nothing.
TEST_F(Worlds, AMissingWorldFolderIsNamedAndNothingIsSaved) {
    struct Row {
        const char* name;
        bool cached;
        void (*damage)();
        bool as_nobody;
        const char* reason;  // an extended regular expression
    };
    const Row rows[] = {
        {"removed, empty cache", false, [] { fs::remove_all("data/worlds/w"); }, false, "data/worlds/w does not exist"},
        {"removed, chunks cached", true, [] { fs::remove_all("data/worlds/w"); }, false,
         "data/worlds/w does not exist"},
        {"a plain file", false,
         [] {
             fs::remove_all("data/worlds/w");
             std::ofstream("data/worlds/w") << "x";
         },
         false, "data/worlds/w is not a directory"},
        {"data/worlds a plain file", false,
         [] {
             fs::remove_all("data/worlds");
             std::ofstream("data/worlds") << "x";
         },
         false, "data/worlds is not a directory"},
        {"no permission to make it", false,
         [] {
             fs::remove_all("data/worlds/w");
             fs::permissions("data/worlds", fs::perms(0555));
         },
         true, "data/worlds/w does not exist and cannot be made \\(Permission denied\\)"},
        {"no permission to look inside data/worlds", false, [] { fs::permissions("data/worlds", fs::perms::none); },
         true, "data/worlds/w: Permission denied"},
    };
    // Acting as another user is for the whole process: no writer thread may run meanwhile.
    stop_saving_off_frame(world.store);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::permissions("data/worlds", fs::perms::all, fs::perm_options::add);
        fs::remove_all("data");
        fs::create_directories("data/worlds");
        testing::internal::CaptureStdout();
        World broken = create_world("w", WORLD_SEED);
        testing::internal::GetCapturedStdout();
        if (row.cached) get_chunk(broken, {0, 0});
        row.damage();
        const std::string expected = std::string("^Cannot use the world directory data/worlds/w: ") + row.reason + "$";
        std::string problem;
        bool saved = true;
        {
            std::optional<ActingAsNobody> nobody;
            if (row.as_nobody) nobody.emplace(dir);
            problem = world_folder_problem(broken);
            saved = save_world(broken);
        }
        EXPECT_TRUE(std::regex_search(problem, std::regex(expected, std::regex::extended))) << problem;
        EXPECT_FALSE(saved);
    }
    fs::permissions("data/worlds", fs::perms::all, fs::perm_options::add);
}

// A chunk file that is a link is replaced by a file of its own when saved: the file it led to, another
// chunk's or one outside the world, keeps what it holds.
TEST_F(Worlds, SavesNeverWriteThroughALink) {
    put_file({1, 0}, {1, 0}, 0, 0);
    fs::create_symlink("1_0.chunk", path({0, 0}));
    put_file({9, 9}, {2, 0}, 5, 5);
    fs::rename(path({9, 9}), "outside.chunk");
    const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(24);
    fs::last_write_time("outside.chunk", long_ago);
    const Bytes outside = read_bytes("outside.chunk");
    fs::create_symlink(fs::absolute("outside.chunk"), path({2, 0}));

    const Bytes linked_bytes = read_bytes(path({1, 0}));
    for (const Vec2i key : {Vec2i{0, 0}, Vec2i{1, 0}, Vec2i{2, 0}}) get_chunk(world, key);
    set_tile(world, grass_tile, {32, 0});  // chunk (1, 0), its marker at [0][0]
    // The chunk linked to goes first: a write through the link afterwards would undo its change.
    for (const Vec2i key : {Vec2i{1, 0}, Vec2i{0, 0}, Vec2i{2, 0}}) unload_chunk(key, world);
    ASSERT_TRUE(wait_for_saves(world.store));

    EXPECT_TRUE(same_tile(read_back({1, 0}).tiles[0][0], grass_tile)) << "the change to the chunk linked to";
    EXPECT_FALSE(fs::is_symlink(path({0, 0})));
    EXPECT_EQ(read_bytes(path({0, 0})), linked_bytes) << "what the link led to when it was read";
    EXPECT_FALSE(fs::is_symlink(path({2, 0})));
    EXPECT_EQ(read_bytes(path({2, 0})), outside);
    EXPECT_EQ(read_bytes("outside.chunk"), outside);
    EXPECT_EQ(fs::last_write_time("outside.chunk"), long_ago) << "not written to at all";
}

// A file copied by hand under another chunk's name keeps its stored position, but the cache writes
// it back only under the name it was read from.
TEST_F(Worlds, ChunkWithAForeignPositionNeverOverwritesThatChunksFile) {
    put_file({0, 0}, {5, 5}, 0, 0);
    put_file({5, 5}, {5, 5}, 1, 1);
    const Bytes original = read_bytes(path({5, 5}));

    EXPECT_EQ(get_chunk(world, {0, 0}).position, (Vec2i{5, 5}));
    set_tile(world, grass_tile, {2, 2});
    ASSERT_TRUE(wait_for_saves(world.store));
    EXPECT_EQ(read_bytes(path({5, 5})), original) << "after set_tile";
    save_world(world);
    ASSERT_TRUE(wait_for_saves(world.store));
    EXPECT_EQ(read_bytes(path({5, 5})), original) << "after save_world";
    unload_chunk({0, 0}, world);
    ASSERT_TRUE(wait_for_saves(world.store));
    EXPECT_EQ(read_bytes(path({5, 5})), original) << "after unload_chunk";

    const Chunk written = read_back({0, 0});
    EXPECT_EQ(written.position, (Vec2i{5, 5}));
    EXPECT_TRUE(same_tile(written.tiles[2][2], grass_tile));
    EXPECT_TRUE(same_tile(written.tiles[0][0], marker_tile));
}

// A temporary folder that is a link, or a file, is moved aside unfollowed and made anew: what the link
// led to, outside the world, keeps every file, and no save writes through it meanwhile.
TEST_F(Worlds, TheTemporaryFolderIsNeverFollowedThroughALink) {
    for (const bool link : {true, false}) {
        SCOPED_TRACE(link ? "a link to a folder outside the world" : "a file");
        fs::remove_all("outside");
        fs::create_directories("outside/inner");
        std::ofstream("outside/0_0.chunk.a1B2c3") << "not the world's";
        std::ofstream("outside/notes.txt") << "mine";
        const std::string temporaries = "data/worlds/w/chunks/.temporary";
        fs::remove_all(temporaries);
        fs::remove_all(temporaries + ".damaged");
        if (link) {
            fs::create_directory_symlink(fs::absolute("outside"), temporaries);
        } else {
            std::ofstream(temporaries) << "x";
        }

        // A save meanwhile fails, and writes nothing where the link leads.
        note_chunk_change(world.store, {0, 0});
        get_chunk(world, {0, 0});
        set_tile(world, grass_tile, {0, 0});
        ASSERT_TRUE(wait_for_saves(world.store));
        EXPECT_EQ(std::distance(fs::directory_iterator("outside"), {}), 3);

        listen(world.store);
        sweep_temporaries(world.store);
        const std::string err = said(world.store);
        EXPECT_NE(err.find("moved to " + temporaries + ".damaged"), std::string::npos) << err;
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(temporaries)));
        EXPECT_TRUE(fs::is_empty(temporaries));
        EXPECT_EQ(fs::is_symlink(temporaries + ".damaged"), link);
        for (const char* kept : {"outside/inner", "outside/0_0.chunk.a1B2c3", "outside/notes.txt"})
            EXPECT_TRUE(fs::exists(kept)) << kept;

        // The change is saved at its next try, through the new folder.
        keep_chunks_around(world, {0, 0}, 0);
        ASSERT_TRUE(wait_for_saves(world.store));
        EXPECT_TRUE(same_tile(read_back({0, 0}).tiles[0][0], grass_tile));
        EXPECT_FALSE(holds_unsaved_change(world.store, {0, 0}));
    }
}

// --- One game per world ---

// The lock is the world folder itself: whatever lies in it under the name `lock` (the file 0.1.0
// made there, a link) neither lets a second game in nor keeps the first out, and stays as it was.
TEST(LockWorld, ASecondGameIsRefusedWhateverLiesInTheFolder) {
    struct Row {
        const char* name;
        void (*put_in_the_folder)();
    };
    const Row rows[] = {
        {"nothing named lock", [] {}},
        {"a lock file", [] { std::ofstream("data/worlds/w/lock") << ""; }},
        {"a link named lock", [] { fs::create_symlink("/nonexistent", "data/worlds/w/lock"); }},
    };
    const auto listing = [] {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator("data/worlds/w")) names.insert(entry.path().filename());
        return names;
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestDir dir;
        fs::create_directories("data/worlds/w/chunks");
        row.put_in_the_folder();
        const std::set<std::string> before = listing();
        OtherGame first = start_other_game("data/worlds/w");
        ASSERT_GT(first.pid, 0);
        World second = world_at("data/worlds/w", WORLD_SEED);
        EXPECT_EQ(lock_world(second), "World data/worlds/w is in use by another game");
        EXPECT_EQ(folder_of(second.store).lock, nullptr);
        end(first);
        World next = world_at("data/worlds/w", WORLD_SEED);
        EXPECT_EQ(lock_world(next), "") << "free again once the first game is gone";
        EXPECT_NE(folder_of(next.store).lock, nullptr);
        World third = world_at("data/worlds/w", WORLD_SEED);
        EXPECT_EQ(lock_world(third), "World data/worlds/w is in use by another game") << "held by this process";
        EXPECT_EQ(listing(), before) << "locking writes and removes nothing";
    }
}

// A game saves, sweeps and journals through the folder it locked: renamed while the game runs, the
// world takes its saves along, and a second game on the old name starts a world of its own.
TEST(LockWorld, ARenamedWorldTakesTheRunningGamesSavesAlong) {
    TestDir dir;
    fs::create_directories("data/worlds");
    testing::internal::CaptureStdout();
    World first = create_world("w", WORLD_SEED);
    ASSERT_EQ(lock_world(first), "");
    open_world_store(first);
    get_chunk(first, {0, 0});
    fs::rename("data/worlds/w", "data/worlds/moved");
    World second = create_world("w", WORLD_SEED);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(lock_world(second), "") << "the old name is a new world";
    open_world_store(second);

    set_tile(first, marker_tile, {1, 1});
    get_chunk(first, {5, 5});
    ASSERT_TRUE(close_world(first));
    ASSERT_TRUE(close_world(second));
    const ChunkFileRead moved = read_chunk_file("data/worlds/moved/chunks/0_0.chunk");
    ASSERT_TRUE(moved.chunk);
    EXPECT_TRUE(same_tile(moved.chunk->tiles[1][1], marker_tile));
    EXPECT_TRUE(fs::exists("data/worlds/moved/chunks/5_5.chunk"));
    EXPECT_FALSE(fs::exists("data/worlds/w/chunks/0_0.chunk")) << "nothing of the first game's lands in the new one";
    EXPECT_FALSE(fs::exists("data/worlds/w/chunks/5_5.chunk"));
    EXPECT_FALSE(fs::exists("data/worlds/moved/journal")) << "removed, all it held saved";
}

// A program started with standard descriptors closed gets /dev/null in their place, so the first
// file it opens is never one of them.
TEST(StandardDescriptors, ClosedOnesAreOpenedOnDevNull) {
    EXPECT_EXIT(
        {
            close(0);
            close(2);
            open_standard_descriptors();
            const int file = open(".", O_RDONLY | O_DIRECTORY);
            struct stat null_device;
            struct stat error_output;
            stat("/dev/null", &null_device);
            fstat(2, &error_output);
            std::exit(file > 2 && error_output.st_rdev == null_device.st_rdev ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}
