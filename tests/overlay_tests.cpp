// The status overlay's two lines, character for character, and its layout on every size of screen.
#include <gtest/gtest.h>

#include <cstring>

#include "front/overlay.h"

#include "core/terrain.h"
#include "tests/game_fixture.h"

using namespace game;

namespace {

// The whole-frame tests set up tiles, chunk records or the player, run frame(), and then compare
// what the fake raylib recorded with the expected text, position, size and colour. The plain
// OverlayLayout tests further down skip the frame and call overlay_layout directly, with a
// measuring function of their own.
class OverlayTest : public GameTest {
protected:
    // Expects the texts in drawing order: the two lines, then the counter. The helper indexes that
    // list, so the count is asserted first; a failed assertion leaves only this helper, not the
    // calling test.
    void expect_lines(const std::string& line1, const std::string& line2) {
        ASSERT_EQ(fake::raylib.texts.size(), 3u);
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
        const fake::TextDraw& counter = fake::raylib.texts[2];
        EXPECT_EQ(counter.text, "60 FPS");
        EXPECT_EQ((std::vector<int>{counter.x, counter.y, counter.size}), (std::vector<int>{5, 5, 20}));
        EXPECT_EQ((std::vector<int>{counter.color.r, counter.color.g, counter.color.b}),
                  (std::vector<int>{0, 158, 47}));
        // Only the counter has a backdrop, inside the corner that holds nothing else.
        ASSERT_EQ(fake::raylib.rectangles.size(), 1u);
        // The width is a margin of 5 on both sides plus six characters of 10 pixels each, and the
        // height is the counter's y of 5 plus its size of 20, so the backdrop ends where the first
        // line starts at y = 25.
        const Rectangle backdrop = fake::raylib.rectangles[0];
        EXPECT_EQ((std::vector<float>{backdrop.x, backdrop.y, backdrop.width, backdrop.height}),
                  (std::vector<float>{0, 0, 10 + 6 * 10, 25}));
    }
};

TEST_F(OverlayTest, AtTheStartPosition) {
    frame();
    expect_lines("POS: [0,0] : NOTHING | Chunk: [0,0] : Forest | MODE: INTERACT",
                 "Grid: (0,0) Chunk: (0,0) Local: (0,0)");
}

// Pixel x = -16 is tile -1, which floors to chunk -1 and wraps to local 31. Truncating division
// would give chunk 0 instead.
TEST_F(OverlayTest, WestOfTheOrigin) {
    put({-1, 2}, water_tile);
    get_chunk(world, {-1, 0}).biome_id = lake_biome.id;
    player.position = {-16, 32};
    frame();
    expect_lines("POS: [-1,2] : WATER | Chunk: [-1,0] : Lake | MODE: INTERACT",
                 "Grid: (-1,2) Chunk: (-1,0) Local: (31,2)");
}

// The first line prints the position stored in the chunk's record, the second the one worked out
// from the player: 512 / 16 = 32 and 32 / 32 = 1. An unknown biome id leaves its name empty, hence
// the two spaces before the bar.
TEST_F(OverlayTest, AChunkCornerWithAStrangeChunkRecord) {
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
    ASSERT_EQ(fake::raylib.texts.size(), 3u);
    EXPECT_TRUE(fake::raylib.texts[0].text.ends_with("| MODE: ATTACK")) << fake::raylib.texts[0].text;
}

// Both sides of each threshold are tried: 30 and above is green, 15 to 29 orange, 14 red. The
// count of 3 in every round also needs the recorded texts to start afresh with each frame.
TEST_F(OverlayTest, TheCounterTakesRaylibsColoursForItsRate) {
    const struct {
        int fps;
        std::vector<int> rgb;
    } cases[] = {{60, {0, 158, 47}}, {30, {0, 158, 47}}, {29, {255, 161, 0}}, {15, {255, 161, 0}}, {14, {230, 41, 55}}};
    for (const auto& c : cases) {
        fake::raylib.fps = c.fps;
        frame();
        ASSERT_EQ(fake::raylib.texts.size(), 3u);
        const Color color = fake::raylib.texts[2].color;
        EXPECT_EQ((std::vector<int>{color.r, color.g, color.b}), c.rgb) << c.fps << " frames a second";
    }
}

// Width by the fake's rule: half the size per character.
int half_size_per_character(const char* text, int size) { return static_cast<int>(std::strlen(text)) * size / 2; }

const OverlayText COUNTER = {"60 FPS", 5, 5, 20, {0, 158, 47, 255}, {}};
// Each line is given as parts and a separator, so that the layout can join them or break between
// them. The last two numbers are the x and y at scale 1.
const OverlayLine LINES[] = {{{"POS: [0,0] : GRASS", "Chunk: [0,0] : Forest", "MODE: INTERACT"}, " | ", {}, 5, 25},
                             {{"Grid: (0,0)", "Chunk: (0,0)", "Local: (0,0)"}, " ", {}, 10, 45}};

// Holds the text as a std::string, so the defaulted comparison is by content. Colour and backdrop
// are left out and checked separately where they matter.
struct Placed {
    std::string text;
    int x, y, size;
    bool operator==(const Placed&) const = default;
};

std::vector<Placed> placed(const OverlayTexts& texts) {
    std::vector<Placed> out;
    for (int i = 0; i < texts.count; ++i)
        out.push_back({texts.texts[i].text, texts.texts[i].x, texts.texts[i].y, texts.texts[i].size});
    return out;
}

// The scale is the smaller of width / 1280 and height / 720 in whole numbers: 5120x1440 gives 4
// and 2, so 2, and 1919x1079 stays at 1.
TEST(OverlayLayout, TheLookOf1280x720ScalesByTheViewsWholeNumber) {
    const struct {
        int width, height, scale;
    } cases[] = {{1280, 720, 1}, {1919, 1079, 1}, {2560, 1440, 2}, {2560, 2000, 2}, {3840, 2160, 3}, {5120, 1440, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        const int n = c.scale;
        const std::vector<Placed> expected = {
            {"POS: [0,0] : GRASS | Chunk: [0,0] : Forest | MODE: INTERACT", 5 * n, 25 * n, 20 * n},
            {"Grid: (0,0) Chunk: (0,0) Local: (0,0)", 10 * n, 45 * n, 20 * n},
            {"60 FPS", 5 * n, 5 * n, 20 * n}};
        const OverlayTexts texts = overlay_layout(COUNTER, LINES, 2, c.width, c.height, 0, half_size_per_character);
        EXPECT_EQ(placed(texts), expected);
        ASSERT_EQ(texts.count, 3);
        EXPECT_EQ(texts.texts[0].backdrop.width, 0) << "the lines keep their look";
        EXPECT_EQ(texts.texts[2].backdrop.width, static_cast<float>(10 * n + 60 * n));
        EXPECT_EQ(texts.texts[2].backdrop.height, static_cast<float>(25 * n));
        EXPECT_EQ(overlay_text_size(c.width, c.height, 0), 20 * n);
        EXPECT_EQ(placed(overlay_layout(COUNTER, LINES, 1, c.width, c.height, 0, half_size_per_character)),
                  (std::vector<Placed>{expected[0], expected[2]}))
            << "without the status line of a missing chunk";
    }
}

// Where the whole view does not fit, or its text would be smaller than asked, the text grows in whole tens
// and each line breaks between its parts where the screen is too narrow, every row on its own backdrop.
TEST(OverlayLayout, ASmallScreenOrALargerMinimumBreaksTheLinesOnBackdrops) {
    const struct {
        int width, height, min_text;
        // The expected text size: never below 20 in these cases, and a minimum of 21 or 24 is
        // rounded up to 30.
        int size;
        std::vector<std::string> rows;
    } cases[] = {
        {1279, 720, 0, 20,
         {"60 FPS", "POS: [0,0] : GRASS | Chunk: [0,0] : Forest | MODE: INTERACT",
          "Grid: (0,0) Chunk: (0,0) Local: (0,0)"}},
        {1280, 720, 21, 30,
         {"60 FPS", "POS: [0,0] : GRASS | Chunk: [0,0] : Forest | MODE: INTERACT",
          "Grid: (0,0) Chunk: (0,0) Local: (0,0)"}},
        {780, 700, 24, 30,
         {"60 FPS", "POS: [0,0] : GRASS | Chunk: [0,0] : Forest", "MODE: INTERACT",
          "Grid: (0,0) Chunk: (0,0) Local: (0,0)"}},
        {400, 700, 24, 30,
         {"60 FPS", "POS: [0,0] : GRASS", "Chunk: [0,0] : Forest", "MODE: INTERACT", "Grid: (0,0) Chunk: (0,0)",
          "Local: (0,0)"}},
        {100, 100, 0, 20,
         {"60 FPS", "POS: [0,0] : GRASS", "Chunk: [0,0] : Forest", "MODE: INTERACT", "Grid: (0,0)", "Chunk: (0,0)",
          "Local: (0,0)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " at least " << c.min_text);
        const OverlayTexts texts =
            overlay_layout(COUNTER, LINES, 2, c.width, c.height, c.min_text, half_size_per_character);
        std::vector<std::string> rows;
        for (int i = 0; i < texts.count; ++i) rows.push_back(texts.texts[i].text);
        // The counter comes first here, as the top row, while the unbroken layout puts it last. At
        // size 30 a character takes 15 pixels and the margins 14, so the full first line of 59
        // characters needs 899 pixels: it fits in 1280 but loses its last part at 780, where 42
        // characters need 644.
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(overlay_text_size(c.width, c.height, c.min_text), c.size);
        // Integer division: size 20 gives 5, size 30 gives 7.
        const int margin = c.size / 4;
        for (int i = 0; i < texts.count; ++i) {
            const OverlayText& t = texts.texts[i];
            EXPECT_EQ(t.size, c.size) << t.text;
            EXPECT_EQ(t.x, margin) << t.text;
            // Rows stacked without gaps, the text inside its backdrop, which spans it with a margin.
            EXPECT_EQ(t.backdrop.y, static_cast<float>(i * (c.size + margin))) << t.text;
            EXPECT_EQ(t.backdrop.height, static_cast<float>(c.size + margin)) << t.text;
            // The margin is halved in whole pixels: at size 30, row 1 has its backdrop at y = 37
            // and its text at 37 + 3 = 40.
            EXPECT_EQ(t.y, static_cast<int>(t.backdrop.y) + margin / 2) << t.text;
            EXPECT_EQ(t.backdrop.width, static_cast<float>(half_size_per_character(t.text, c.size) + 2 * margin));
            // Only a lone part wider than the screen overflows it.
            if (c.width >= 300) {
                // The tightest case is 400 wide, where the grid and chunk parts together take 24 *
                // 15 + 14 = 374 pixels. The 100-wide screen is left out, as even single parts are
                // wider than it.
                EXPECT_LE(t.backdrop.width, static_cast<float>(c.width)) << t.text;
            }
        }
    }
}

}  // namespace
