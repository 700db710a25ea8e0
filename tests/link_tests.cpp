// link_tests.cpp: a hard link in the world's folder (a `cp -al` backup, an `ln` by hand) never lets the
// game write or truncate the file's other names, and costs no change.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "core/chunk_format.h"
#include "core/chunk_journal.h"
#include "core/descriptor.h"
#include "core/files.h"
#include "core/player.h"
#include "core/terrain.h"
#include "core/tiles.h"
#include "core/world.h"
#include "core/world_layout.h"
#include "tests/same_chunk.h"
#include "tests/store_fixture.h"
#include "tests/store_said.h"
#include "tests/test_dir.h"

namespace {

const std::string WORLD = "data/worlds/test_world";
const std::string JOURNAL = WORLD + "/journal";
const Tile COLLECTED = collection_for(TREE).left;

std::string chunk_path(Vec2i key) { return WORLD + "/" + chunk_file_in_world(key); }

// The world position of the nth tree the chunk `key` grows, so that collecting it changes the chunk.
Vec2i tree_of(Vec2i key, int nth) {
    const Chunk chunk = generate_chunk(key, WORLD_SEED);
    for (int64_t x = 0; x < CHUNK_SIZE; x++)
        for (int64_t y = 0; y < CHUNK_SIZE; y++) {
            const Collection* collection = collection_of(chunk.tiles[x][y]);
            if (collection && collection->interaction == TREE && nth-- == 0)
                return {key.x * CHUNK_SIZE + x, key.y * CHUNK_SIZE + y};
        }
    ADD_FAILURE() << "chunk (" << key.x << ", " << key.y << ") grows too few trees";
    return {key.x * CHUNK_SIZE, key.y * CHUNK_SIZE};
}

bool holds_collected(Vec2i key, Vec2i tile) {
    const std::optional<std::vector<uint8_t>> bytes = read_whole_file(chunk_path(key));
    if (!bytes || bytes->size() != CHUNK_FILE_SIZE) return false;
    ChunkBytes exact;
    std::copy(bytes->begin(), bytes->end(), exact.begin());
    const Chunk chunk = decode_chunk(exact);
    return same_tile(chunk.tiles[tile.x - key.x * CHUNK_SIZE][tile.y - key.y * CHUNK_SIZE], COLLECTED);
}

// One game on the world: `collect` each tile's tree, then the game ends as at Escape. What the store said.
std::string play(const std::vector<Vec2i>& collect) {
    World world = create_world("test_world", WORLD_SEED);
    EXPECT_EQ(lock_world(world), "");
    open_world_store(world);
    testing::internal::CaptureStdout();
    for (const Vec2i tile : collect) handle_tree_interaction(world, tile.x, tile.y);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(close_world(world));
    return said(world.store);
}

}  // namespace

// Each row links the journal's name to another file before a game starts; the game collects one tree
// and ends. The other file keeps every byte, the collection lands, and one line says what was found.
TEST(HardLinks, AJournalWithAnotherNameIsMovedAsideAndNeverWrittenThrough) {
    struct Row {
        const char* name;
        std::function<std::string()> prepare;  // the journal's other name
        std::function<void()> also_kept;       // what the other name held must still be there
    };
    const Vec2i earlier = tree_of({1, 1}, 0);
    const Vec2i replayed_key = {1, 0};
    const Row rows[] = {
        {"a file outside the world",
         [] {
             std::vector<uint8_t> noise(100000);
             std::mt19937 random(7);
             for (uint8_t& byte : noise) byte = static_cast<uint8_t>(random());
             write_bytes("victim", noise);
             fs::create_hard_link("victim", JOURNAL);
             return std::string("victim");
         },
         [] {}},
        {"a chunk file of the world that holds an earlier change",
         [&] {
             play({earlier});
             EXPECT_TRUE(holds_collected({1, 1}, earlier));
             fs::create_hard_link(chunk_path({1, 1}), JOURNAL);
             return chunk_path({1, 1});
         },
         [&] {
             EXPECT_TRUE(holds_collected({1, 1}, earlier)) << "the earlier change";
         }},
        {"a backup of a journal whose change the last game did not save",
         [&] {
             Chunk chunk = generate_chunk(replayed_key, WORLD_SEED);
             const Vec2i tree = tree_of(replayed_key, 0);
             chunk.tiles[tree.x - replayed_key.x * CHUNK_SIZE][tree.y - replayed_key.y * CHUNK_SIZE] = COLLECTED;
             const Descriptor journal(open(JOURNAL.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
             EXPECT_TRUE(append_to_journal(journal.fd, {.seed = WORLD_SEED, .name = "test_world"},
                                           {.key = replayed_key, .bytes = encode_chunk(chunk)}));
             fs::create_directory("backup");
             fs::create_hard_link(JOURNAL, "backup/journal");
             return std::string("backup/journal");
         },
         [&] { EXPECT_TRUE(holds_collected(replayed_key, tree_of(replayed_key, 0))) << "the replayed change"; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestDir dir;
        fs::create_directories("data/worlds");
        create_world("test_world", WORLD_SEED);
        const std::string other = row.prepare();
        const Bytes before = read_bytes(other);
        ASSERT_FALSE(before.empty());
        ASSERT_FALSE(holds_collected({0, 0}, tree_of({0, 0}, 0)));
        ASSERT_EQ(inode_of(other), inode_of(JOURNAL));

        const Vec2i tile = tree_of({0, 0}, 0);
        const std::string lines = play({tile});

        EXPECT_EQ(read_bytes(other), before) << "nothing written or truncated through the link";
        EXPECT_NE(lines.find("The journal " + JOURNAL + " is a file with another name (a hard link): moved to " +
                             JOURNAL + ".damaged, and made anew\n"),
                  std::string::npos)
            << lines;
        EXPECT_TRUE(holds_collected({0, 0}, tile)) << "the collection landed";
        row.also_kept();
        EXPECT_NE(inode_of(JOURNAL), inode_of(other));
    }
}

// A name given to the journal while the game plays (a `cp -al` backup of the running world) keeps
// what the journal held then, through later appends and the emptying once every save has landed.
TEST(HardLinks, AJournalLinkedWhileTheGamePlaysKeepsWhatItHeld) {
    TestDir dir;
    fs::create_directories("data/worlds");
    TestDisk flushes;
    World world = create_world("test_world", WORLD_SEED);
    world.store = open_folder_store(world.data_path, flushes.disk(), WORLD_SEED);
    ASSERT_EQ(lock_world(world), "");
    open_world_store(world);
    const Vec2i first = tree_of({0, 0}, 0);
    const Vec2i second = tree_of({1, 1}, 0);
    flushes.hold(true);
    testing::internal::CaptureStdout();
    handle_tree_interaction(world, first.x, first.y);
    ASSERT_TRUE(flushes.a_flush_is_held());
    fs::create_hard_link(JOURNAL, "backup");
    const Bytes backup = read_bytes("backup");
    ASSERT_FALSE(backup.empty()) << "the first collection's record";
    handle_tree_interaction(world, second.x, second.y);
    flushes.hold(false);
    ASSERT_TRUE(wait_for_saves(world.store));
    EXPECT_TRUE(close_world(world));
    testing::internal::GetCapturedStdout();

    EXPECT_EQ(read_bytes("backup"), backup);
    EXPECT_TRUE(holds_collected({0, 0}, first));
    EXPECT_TRUE(holds_collected({1, 1}, second));
}

// A file left under the name of a fixed temporary, with another name, is made anew: the other keeps
// its bytes.
TEST(HardLinks, ANamedTemporaryIsNeverTruncatedThroughALink) {
    TestDir dir;
    write_bytes("victim", {1, 2, 3, 4});
    fs::create_hard_link("victim", "slot.tmp");
    const Descriptor folder(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    Temporary temporary;
    ASSERT_EQ(create_named_temporary(folder.fd, "slot.tmp", 0644, temporary), "");
    ASSERT_TRUE(write_all(temporary.fd, std::vector<uint8_t>{9}));
    EXPECT_EQ(fs::hard_link_count("slot.tmp"), 1u);
    abandon_temporary(temporary);
    EXPECT_EQ(read_bytes("victim"), (Bytes{1, 2, 3, 4}));
}
