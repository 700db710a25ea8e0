// The player through whole frames: stepping under the cooldown, streaming the block of chunks,
// and acting on neighbouring tiles in the three modes.
#include <gtest/gtest.h>

#include <filesystem>

#include "game/terrain.h"
#include "game/text.h"
#include "tests/game_fixture.h"
#include "tests/same_chunk.h"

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
        marked.biome_id = 77;
        ASSERT_TRUE(save_chunk(marked, world));
    }
    for (int64_t y = -2; y <= 2; ++y) std::filesystem::remove(chunk_file_path(world, {-2, y}));

    frame({KEY_D});
    EXPECT_EQ(cached(), block(-1, -2, 3, 2));
    for (int64_t y = -2; y <= 2; ++y) {
        EXPECT_EQ(world.chunks.at({3, y}).biome_id, 77) << "loaded from its file, row " << y;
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
    // The chunk files hold the change already.
    world.chunks.clear();
    EXPECT_EQ(at({0, -1}).type, NOTHING);
    EXPECT_EQ(at({0, 1}).type, NOTHING);
    EXPECT_EQ(at({0, 1}).atlas_pos, nothing_tile.atlas_pos);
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
    std::filesystem::remove(chunk_file_path(world, {-1, 0}));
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
