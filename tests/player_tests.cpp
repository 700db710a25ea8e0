// The player through whole frames: stepping under the cooldown, streaming the block of chunks,
// and acting on neighbouring tiles in the three modes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>

#include "core/chunk_read.h"
#include "core/terrain.h"
#include "core/text.h"
#include "tests/game_fixture.h"
#include "tests/same_chunk.h"
#include "tests/store_said.h"

using namespace game;

namespace {

// The ground around the origin made plain, so that each test places only what it is about.
class PlayerTest : public GameTest {
protected:
    void SetUp() override {
        GameTest::SetUp();
        fill_chunks(-1, -1, 0, 0, grass_tile);
        world.chunks.erase({-1, -1});
        world.chunks.erase({-1, 0});
        world.chunks.erase({0, -1});
    }

    // Fills the whole 5x5 block around chunk (0, 0) with grass and streams it in with one step.
    void start_walking() {
        fill_chunks(-2, -2, 2, 2, grass_tile);
        frame({KEY_D});
        frame({}, {}, 1.0f);  // lets the cooldown run out
        ASSERT_EQ(player.position.x, 16.0f);
    }
};

TEST_F(PlayerTest, AStepOnLandMovesOneTileAndWaitsTheCooldown) {
    frame({KEY_D});
    EXPECT_EQ(player.position.x, 16.0f);
    EXPECT_EQ(player.position.y, 0.0f);
    EXPECT_EQ(player.move_timer, 0.2f);
    EXPECT_EQ(fake::raylib.camera.target.x, 24.0f) << "the camera follows in the same frame";
    // 0.2 s at 1/16 s a frame: three more frames wait, the fourth steps.
    for (int i = 0; i < 3; ++i) frame({KEY_D});
    EXPECT_EQ(player.position.x, 16.0f);
    frame({KEY_D});
    EXPECT_EQ(player.position.x, 32.0f);
}

TEST_F(PlayerTest, WaterSlowsTheCooldownOneFrameLate) {
    for (int x = 0; x <= 3; ++x) put({x, 0}, water_tile);
    frame({KEY_D});  // speed was still 1 from start-up
    EXPECT_EQ(player.move_timer, 0.2f);
    EXPECT_EQ(player.speed, 0.3f);
    for (int i = 0; i < 4; ++i) frame({KEY_D});
    EXPECT_EQ(player.position.x, 32.0f);
    EXPECT_EQ(player.move_timer, 0.2f / 0.3f);

    // Out of the water: the step onto land still waits the water cooldown.
    put({3, 0}, grass_tile);
    put({4, 0}, grass_tile);
    frame({}, {}, 1.0f);
    frame({KEY_D});
    EXPECT_EQ(player.position.x, 48.0f);
    EXPECT_EQ(player.move_timer, 0.2f / 0.3f);
    frame({}, {}, 1.0f);
    frame({KEY_D});
    EXPECT_EQ(player.move_timer, 0.2f) << "a frame on land came between";
}

TEST_F(PlayerTest, SeveralKeysStepInOrderEachWithItsOwnStreaming) {
    fill_chunks(0, -1, 1, 0, grass_tile);
    // From the last column of chunk 0: D crosses into chunk 1, W then into chunk (1, -1).
    place_player({31, 0});
    for (int64_t x = -1; x <= 3; ++x) ASSERT_FALSE(file_exists({x, 2}));
    frame({KEY_D, KEY_W});
    EXPECT_EQ(player.position.x, 32 * 16.0f);
    EXPECT_EQ(player.position.y, -16.0f);
    EXPECT_EQ(cached(), block(-1, -3, 3, 1));
    // Row 2 was only in the block of the first step: it was streamed in, then out again.
    ASSERT_TRUE(wait_for_saves(world.store));
    for (int64_t x = -1; x <= 3; ++x) EXPECT_TRUE(file_exists({x, 2})) << x;
}

TEST_F(PlayerTest, RightAndLeftTogetherStepThereAndBack) {
    fill_chunks(-2, -2, 2, 2, grass_tile);
    place_player({31, 0});
    for (int64_t y = -2; y <= 2; ++y) ASSERT_FALSE(file_exists({3, y}));
    frame({KEY_D, KEY_A});
    EXPECT_EQ(player.position.x, 31 * 16.0f);
    EXPECT_EQ(player.move_timer, 0.2f);
    EXPECT_EQ(cached(), block(-2, -2, 2, 2));
    ASSERT_TRUE(wait_for_saves(world.store));
    for (int64_t y = -2; y <= 2; ++y) EXPECT_TRUE(file_exists({3, y})) << "the block of the step right, row " << y;
}

TEST_F(PlayerTest, ARefusedStepChangesNothingAndLeavesTheKeysOpen) {
    put({1, 0}, tree_tile);
    frame({KEY_D});
    EXPECT_EQ(player.position.x, 0.0f);
    EXPECT_LE(player.move_timer, 0.0f);
    EXPECT_EQ(cached(), (std::set<Vec2i>{{0, 0}})) << "no streaming";
    // The same frame's arrow key still acts.
    const std::string out = frame_output({KEY_D}, {KEY_RIGHT});
    EXPECT_EQ(out, "Collected Tree from Vec2i{x = 1, y = 0}\n");
}

TEST_F(PlayerTest, ASolidStartTileCanBeLeftButNotReEntered) {
    put({0, 0}, cactus_tile);
    frame({KEY_D});
    EXPECT_EQ(player.position.x, 16.0f);
    frame({}, {}, 1.0f);
    frame({KEY_A});
    EXPECT_EQ(player.position.x, 16.0f);
}

TEST_F(PlayerTest, AfterAStepExactlyTheBlockIsCached) {
    frame();
    EXPECT_EQ(cached(), (std::set<Vec2i>{{0, 0}})) << "before the first step only touched chunks";
    start_walking();
    EXPECT_EQ(cached(), block(-2, -2, 2, 2));
}

TEST_F(PlayerTest, NegativeCoordinatesStreamTheBlockAroundTheirChunk) {
    fill_chunks(-3, -3, 1, 1, grass_tile);
    place_player({0, -1});
    frame({KEY_A});
    EXPECT_EQ(get_player_grid_position(player).x, -1.0f);
    EXPECT_EQ(cached(), block(-3, -3, 1, 1));
}

TEST_F(PlayerTest, ABorderCrossingWritesTheOldColumnAndLoadsTheNewOne) {
    start_walking();
    place_player({31, 0});
    // Files of the incoming column, marked so that a load can be told from a generation.
    for (int64_t y = -2; y <= 2; ++y) {
        Chunk marked = generate_chunk({3, y}, WORLD_SEED);
        marked.tiles[0][0].atlas_pos = {77, 77};
        ASSERT_TRUE(save_chunk(marked, world));
    }
    for (int64_t y = -2; y <= 2; ++y) std::filesystem::remove(chunk_file_path(world.data_path, {-2, y}));

    frame({KEY_D});
    ASSERT_TRUE(wait_for_saves(world.store));
    EXPECT_EQ(cached(), block(-1, -2, 3, 2));
    for (int64_t y = -2; y <= 2; ++y) {
        EXPECT_EQ(world.chunks.at({3, y}).tiles[0][0].atlas_pos.x, 77) << "loaded from its file, row " << y;
        EXPECT_TRUE(file_exists({-2, y})) << "written when dropped, row " << y;
    }
}

TEST_F(PlayerTest, WAndUpBelowATreeCollectItThenWalkIn) {
    put({0, -1}, tree_tile);
    const std::string out = frame_output({KEY_W}, {KEY_UP});
    EXPECT_EQ(player.position.y, 0.0f) << "the tree refused the step";
    EXPECT_EQ(out, "Collected Tree from Vec2i{x = 0, y = -1}\n");
    EXPECT_EQ(at({0, -1}).type, NOTHING);
    frame({KEY_W});
    EXPECT_EQ(player.position.y, -16.0f);
}

TEST_F(PlayerTest, TreesAboveAndBelowAreCollectedUpperFirstAndSavedAtOnce) {
    put({0, -1}, tree_tile);
    put({0, 1}, double_tree_tile);
    const std::string out = frame_output({}, {KEY_UP, KEY_DOWN});
    EXPECT_EQ(out, "Collected Tree from Vec2i{x = 0, y = -1}\nCollected Tree from Vec2i{x = 0, y = 1}\n");
    // The chunk files hold the change as soon as its save has landed.
    ASSERT_TRUE(wait_for_saves(world.store));
    world.chunks.clear();
    EXPECT_EQ(at({0, -1}).type, NOTHING);
    EXPECT_EQ(at({0, 1}).type, NOTHING);
    EXPECT_EQ(at({0, 1}).atlas_pos, nothing_tile.atlas_pos);
}

// The collection itself, by position alone: far from the player and in chunks not yet cached, the
// line names the tile and the chunk's file holds the change.
TEST_F(PlayerTest, ATreeCollectedAnywhereIsSavedAndNamedByItsPosition) {
    const struct {
        Vec2i tile;
        const char* line;
    } cases[] = {
        {{3, -5}, "Collected Tree from Vec2i{x = 3, y = -5}\n"},
        {{-70, 200}, "Collected Tree from Vec2i{x = -70, y = 200}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Grass in the file, a tree in the cache only: nothing there afterwards comes from the save.
        set_tile(world, grass_tile, c.tile);
        put(c.tile, double_tree_tile);
        testing::internal::CaptureStdout();
        handle_tree_interaction(world, c.tile.x, c.tile.y);
        ASSERT_TRUE(wait_for_saves(world.store));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
        world.chunks.clear();
        EXPECT_TRUE(same_tile(at(c.tile), nothing_tile));
    }
}

TEST_F(PlayerTest, OnlyInteractableTreesAreCollected) {
    Tile not_interactable = tree_tile;
    not_interactable.interactable = false;
    Tile no_interaction = tree_tile;
    no_interaction.interaction = NONE;
    const struct {
        const char* name;
        Tile tile;
    } cases[] = {{"cactus", cactus_tile},
                 {"grass", grass_tile},
                 {"tree, not interactable", not_interactable},
                 {"interactable, no interaction", no_interaction}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put({1, 0}, c.tile);
        EXPECT_EQ(frame_output({}, {KEY_RIGHT}), "");
        EXPECT_EQ(at({1, 0}).type, c.tile.type);
    }
}

// Every kind of the catalogue, acted on in the interact mode: the trees go and print their line,
// the rest stay.
TEST_F(PlayerTest, EachKindOfTheCatalogueIsCollectedOrLeftAlone) {
    const std::map<std::string, std::string> collected = {
        {"tree", "Collected Tree from Vec2i{x = 1, y = 0}\n"},
        {"double tree", "Collected Tree from Vec2i{x = 1, y = 0}\n"},
    };
    for (const TileKind& kind : tile_kinds) {
        SCOPED_TRACE(kind.name);
        put({1, 0}, kind.tile);
        const auto found = collected.find(kind.name);
        const bool collects = found != collected.end();
        EXPECT_EQ(frame_output({}, {KEY_RIGHT}), collects ? found->second : "");
        EXPECT_TRUE(same_tile(at({1, 0}), collects ? nothing_tile : kind.tile));
    }
}

TEST_F(PlayerTest, KeysPressedDuringTheCooldownAreLost) {
    put({1, -1}, tree_tile);
    frame({KEY_D});
    EXPECT_EQ(frame_output({}, {KEY_UP, KEY_TWO}), "");
    EXPECT_EQ(player.mode, INTERACT);
    frame({}, {}, 1.0f);
    EXPECT_EQ(at({1, -1}).type, SOLID) << "the lost press does not act later";
}

TEST_F(PlayerTest, AttackLoadsAnUncachedChunkAndChangesNothing) {
    player.mode = ATTACK;
    std::filesystem::remove(chunk_file_path(world.data_path, {-1, 0}));
    ASSERT_FALSE(world.chunks.contains({-1, 0}));
    EXPECT_EQ(frame_output({}, {KEY_LEFT}), "");
    ASSERT_TRUE(world.chunks.contains({-1, 0}));
    const Chunk generated = generate_chunk({-1, 0}, WORLD_SEED);
    EXPECT_TRUE(same_chunk(world.chunks.at({-1, 0}), generated));
    EXPECT_TRUE(file_exists({-1, 0})) << "generated and written";
}

TEST_F(PlayerTest, StealLooksNothingUp) {
    player.mode = STEAL;
    frame({}, {KEY_LEFT, KEY_UP});
    EXPECT_EQ(cached(), (std::set<Vec2i>{{0, 0}}));
}

TEST_F(PlayerTest, ModeKeysTakeEffectForArrowsFromTheNextFrame) {
    put({-1, 0}, tree_tile);
    put({1, 0}, tree_tile);
    EXPECT_EQ(frame_output({}, {KEY_LEFT, KEY_TWO}), "Collected Tree from Vec2i{x = -1, y = 0}\n");
    EXPECT_EQ(player.mode, ATTACK);
    EXPECT_EQ(frame_output({}, {KEY_RIGHT, KEY_ONE}), "") << "still attacking in this frame";
    EXPECT_EQ(player.mode, INTERACT);
    frame({}, {KEY_TWO, KEY_THREE});
    EXPECT_EQ(player.mode, STEAL) << "the last of 1, 2, 3 wins";
    frame({}, {KEY_ONE, KEY_TWO});
    EXPECT_EQ(player.mode, ATTACK);
}

}  // namespace

namespace {

// --- Failing disks ---

// On a full disk the cache keeps the block and the chunks that hold a change, nothing more, and one
// line stands for the lasting failure however many chunks meet it; the collected line waits for the
// disk to take the change.
TEST_F(PlayerTest, OnAFullDiskOnlyChangedChunksStayBeyondTheBlock) {
    set_tile(world, tree_tile, {0, -1});
    ASSERT_TRUE(wait_for_saves(world.store)) << "the tree is on disk before it is full";
    listen(world.store);
    {
        FileSizeLimit full(10000);
        EXPECT_EQ(frame_output({}, {KEY_UP}), "") << "not kept";
        for (int64_t column = 1; column <= 40; ++column) {
            place_player({column * CHUNK_SIZE, 0});
            player_update_chunks(player, world);
        }
        EXPECT_EQ(cached().size(), 26u);
        EXPECT_EQ(world.chunks.count({0, -1}), 1u);
        EXPECT_EQ(at({0, -1}).type, NOTHING);
        // Tried again at every step, so the first step on a disk with room saves it.
        ASSERT_TRUE(wait_for_saves(world.store));
    }
    std::string err = said(world.store);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find(std::strerror(EFBIG)), std::string::npos) << err;

    listen(world.store);
    place_player({41 * CHUNK_SIZE, 0});
    testing::internal::CaptureStdout();
    player_update_chunks(player, world);
    ASSERT_TRUE(wait_for_saves(world.store));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Collected Tree from Vec2i{x = 0, y = -1}\n") << "once kept";
    err = said(world.store);
    EXPECT_NE(err.find("saved again"), std::string::npos) << err;
    player_update_chunks(player, world);  // the next step lets it go
    EXPECT_EQ(cached(), block(39, -2, 43, 2));
    world.chunks.clear();
    EXPECT_EQ(at({0, -1}).type, NOTHING) << "on disk";
}

// A change the disk could not keep is tried again once a second with no step, and its line follows once
// the disk takes it; not before the second is out.
TEST_F(PlayerTest, AChangeTheDiskCouldNotKeepIsTriedAgainEverySecondWithoutAStep) {
    put({0, -1}, tree_tile);
    {
        FileSizeLimit full(10000);
        EXPECT_EQ(frame_output({}, {KEY_UP}), "") << "not kept";
        ASSERT_TRUE(wait_for_saves(world.store));
    }
    ASSERT_TRUE(holds_unsaved_change(world.store, {0, -1}));
    const std::chrono::steady_clock::time_point due = world.next_retry;
    testing::internal::CaptureStdout();
    retry_failed_saves(world, due - std::chrono::milliseconds(1));
    ASSERT_TRUE(wait_for_saves(world.store));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "within the second of the last try";
    EXPECT_TRUE(holds_unsaved_change(world.store, {0, -1}));

    testing::internal::CaptureStdout();
    retry_failed_saves(world, due);
    ASSERT_TRUE(wait_for_saves(world.store));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Collected Tree from Vec2i{x = 0, y = -1}\n");
    EXPECT_FALSE(holds_unsaved_change(world.store, {0, -1}));
    EXPECT_EQ(player.position.y, 0.0f) << "no step";
}

// A change whose save failed is tried again at the next step, though its chunk stays in the block.
TEST_F(PlayerTest, AnUnsavedChangeIsTriedAgainAtTheNextStep) {
    start_walking();
    put({1, 1}, tree_tile);
    {
        FileSizeLimit full(10000);
        EXPECT_EQ(frame_output({}, {KEY_DOWN}), "") << "not kept";
        ASSERT_TRUE(wait_for_saves(world.store));
    }
    EXPECT_TRUE(holds_unsaved_change(world.store, {0, 0}));
    frame({KEY_D}, {}, 1.0f);
    ASSERT_TRUE(wait_for_saves(world.store));
    EXPECT_EQ(player.position.x, 32.0f);
    EXPECT_EQ(read_chunk_file(chunk_file_path(world.data_path, {0, 0})).chunk->tiles[1][1].type, NOTHING);
    EXPECT_FALSE(holds_unsaved_change(world.store, {0, 0}));
}

// --- Strange chunk files ---

// Chunk files of random bytes and of extreme numbers all around the player: loaded, streamed, stepped
// on and drawn with the sanitizers watching every sum. Whatever the files store, the block stays
// around the player and only its chunks get files; the overlay shows what the player's file stores.
TEST_F(GameTest, StrangeChunkFilesLoadStreamAndDrawAroundThePlayer) {
    namespace fs = std::filesystem;
    std::mt19937_64 random(20240612);
    const auto file_bytes = [&](int variant) {
        Bytes bytes(CHUNK_FILE_SIZE);
        for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
        const auto put_i64 = [&](size_t offset, int64_t value) {
            for (int i = 0; i < 8; i++)
                bytes[offset + i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
        };
        const int64_t extremes[] = {INT64_MAX, INT64_MIN, INT64_MAX - 1, INT64_MIN + 2, -1, 0};
        if (variant == 1) std::fill(bytes.begin(), bytes.end(), 0xFF);
        if (variant == 2) std::fill(bytes.begin(), bytes.end(), 0x00);
        if (variant >= 3) {
            put_i64(0, extremes[random() % 6]);
            put_i64(8, extremes[random() % 6]);
            for (size_t tile = 0; tile < 1024; tile++) {
                put_i64(16 + 23 * tile, extremes[random() % 6]);
                put_i64(16 + 23 * tile + 8, extremes[random() % 6]);
            }
        }
        // Strange but whole: every tile type, flag, interaction and the biome id inside its range, or
        // the file would be damaged and kept aside.
        for (size_t tile = 0; tile < 1024; tile++) {
            bytes[16 + 23 * tile + 20] &= 3;
            bytes[16 + 23 * tile + 21] &= 1;
            bytes[16 + 23 * tile + 22] &= 1;
        }
        bytes[CHUNK_FILE_SIZE - 4] &= 3;
        std::fill(bytes.end() - 3, bytes.end(), 0);
        return bytes;
    };
    for (int round = 0; round < 40; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        world.chunks.clear();
        fs::remove_all("data/worlds/test_world/chunks");
        fs::create_directory("data/worlds/test_world/chunks");
        std::set<std::string> names;
        for (int64_t cy = -2; cy <= 2; cy++)
            for (int64_t cx = -2; cx <= 2; cx++) {
                Bytes bytes = file_bytes(round < 3 ? round : 3 + static_cast<int>(random() % 2));
                // Open ground to the right of the start, so that the step is made.
                if (cx == 0 && cy == 0) bytes[16 + 23 * 32 + 20] = FOLIAGE;
                write_bytes(chunk_file_path(world.data_path, {cx, cy}), bytes);
                names.insert(chunk_file_name({cx, cy}));
            }
        reset_player(player, 1280, 720);
        const Vec2i stored = read_chunk_file(chunk_file_path(world.data_path, {0, 0})).chunk->position;

        frame({KEY_D});
        ASSERT_EQ(player.position.x, 16.0f);
        EXPECT_EQ(cached(), block(-2, -2, 2, 2));
        frame();
        EXPECT_NE(fake::raylib.texts.at(0).text.find("Chunk: [" + std::to_string(stored.x) + "," +
                                                     std::to_string(stored.y) + "]"),
                  std::string::npos)
            << fake::raylib.texts.at(0).text;

        place_player({3 * CHUNK_SIZE + 5, -1});
        player_update_chunks(player, world);
        EXPECT_EQ(cached(), block(1, -3, 5, 1));
        frame();
        draw_world_unculled(world, player.camera);
        ASSERT_TRUE(wait_for_saves(world.store));
        for (int64_t cx = 1; cx <= 5; cx++) names.insert(chunk_file_name({cx, -3}));
        for (int64_t cy = -2; cy <= 1; cy++)
            for (int64_t cx = 3; cx <= 5; cx++) names.insert(chunk_file_name({cx, cy}));
        std::set<std::string> written;
        for (const auto& entry : fs::directory_iterator("data/worlds/test_world/chunks"))
            if (entry.path().filename() != ".temporary") written.insert(entry.path().filename().string());
        const fs::path temporaries = "data/worlds/test_world/chunks/.temporary";
        EXPECT_TRUE(!fs::exists(temporaries) || fs::is_empty(temporaries));
        ASSERT_EQ(written, names);
    }
}

}  // namespace
