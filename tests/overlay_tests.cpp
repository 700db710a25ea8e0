// The status overlay's two lines, character for character.
#include <gtest/gtest.h>

#include "core/terrain.h"
#include "tests/game_fixture.h"

using namespace game;

namespace {

// Tests arrange the world and player, run a frame, then compare the text draws recorded by the
// fake raylib with exact strings. The shared helper also pins the position, size and colour of
// both lines and the place of the FPS counter, and it expects the record to hold two texts, upper
// line first, and one FPS draw.
class OverlayTest : public GameTest {
protected:
    void expect_lines(const std::string& line1, const std::string& line2) {
        // A failed count leaves the helper before the indexing below, but the calling test carries
        // on.
        ASSERT_EQ(fake::raylib.texts.size(), 2u);
        const fake::TextDraw& first = fake::raylib.texts[0];
        const fake::TextDraw& second = fake::raylib.texts[1];
        EXPECT_EQ(first.text, line1);
        EXPECT_EQ(second.text, line2);
        EXPECT_EQ((std::vector<int>{first.x, first.y, first.size, second.x, second.y, second.size}),
                  (std::vector<int>{5, 25, 20, 10, 45, 20}));
        EXPECT_EQ((std::vector<int>{first.color.r, first.color.g, first.color.b, first.color.a}),
                  (std::vector<int>{230, 41, 55, 255}));
        EXPECT_EQ((std::vector<int>{second.color.r, second.color.g, second.color.b, second.color.a}),
                  (std::vector<int>{253, 249, 0, 255}));
        ASSERT_EQ(fake::raylib.fps.size(), 1u);
        EXPECT_EQ(fake::raylib.fps[0].x, 5.0f);
        EXPECT_EQ(fake::raylib.fps[0].y, 5.0f);
    }
};

TEST_F(OverlayTest, AtTheStartPosition) {
    frame();
    expect_lines("POS: [0,0] : NOTHING | Chunk: [0,0] : Forest | MODE: INTERACT",
                 "Grid: (0,0) Chunk: (0,0) Local: (0,0)");
}

TEST_F(OverlayTest, WestOfTheOrigin) {
    put({-1, 2}, water_tile);
    get_chunk(world, {-1, 0}).biome_id = lake_biome.id;
    // Pixels over 16 give tile (-1,2); x = -1 floors to chunk -1, local 31, as -1 * 32 + 31 = -1.
    player.position = {-16, 32};
    frame();
    expect_lines("POS: [-1,2] : WATER | Chunk: [-1,0] : Lake | MODE: INTERACT",
                 "Grid: (-1,2) Chunk: (-1,0) Local: (31,2)");
}

TEST_F(OverlayTest, AChunkCornerWithAStrangeChunkRecord) {
    // The first line prints the position stored in this record, the second derives the chunk from
    // the player: 512 / 16 = 32, so chunk 1, local 0. The unknown biome leaves its name empty.
    Chunk& chunk = get_chunk(world, {1, -1});
    chunk.position = {5, 6};  // as read from a file copied by hand
    chunk.biome_id = 9;       // an id no biome has
    chunk.tiles[0][0] = cactus_tile;
    player.position = {512, -512};
    player.mode = STEAL;
    frame();
    expect_lines("POS: [32,-32] : SOLID | Chunk: [5,6] :  | MODE: STEAL", "Grid: (32,-32) Chunk: (1,-1) Local: (0,0)");
}

TEST_F(OverlayTest, AModeKeyShowsInTheFrameItTakesEffect) {
    frame({}, {KEY_TWO});
    ASSERT_EQ(fake::raylib.texts.size(), 2u);
    EXPECT_TRUE(fake::raylib.texts[0].text.ends_with("| MODE: ATTACK")) << fake::raylib.texts[0].text;
}

}  // namespace
