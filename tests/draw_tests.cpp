// What a frame draws: tiles by their chunk key and cell, NOTHING left black, the player last, the
// camera after a resize.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "core/text.h"
#include "tests/game_fixture.h"

using namespace game;

namespace {

// Draws the world and the player, or runs whole frames, and compares the texture draws, calls and
// camera values recorded in fake::raylib with worked-out ones. The world, the player and the
// recorder are shared state, so a test sets up the cache and the camera first, then clears the
// recorded textures where earlier draws would spoil its counts, then draws. Chunks are 32 by 32
// tiles of 16 world pixels, which is where the expected positions come from. The last test takes
// the unculled drawing as its reference for the culled one.
class DrawTest : public GameTest {
protected:
    // Only chunk `key` cached, every tile NOTHING.
    Chunk& empty_chunk(Vec2i key) {
        // Clearing the cache makes the draw counts exact, and ends any reference that an earlier
        // call returned.
        world.chunks.clear();
        Chunk& chunk = world.chunks[key];
        chunk.position = key;
        // The first index is x and the second y: tiles[2][5] lies 32 pixels right of and 80 below
        // the chunk's corner.
        for (auto& column : chunk.tiles)
            for (auto& tile : column) tile = nothing_tile;
        return chunk;
    }

    // Draws the world and the player the way a frame does, without the frame's input, on a screen
    // large enough to show two chunks in every direction.
    static void draw_only() {
        // At zoom 4 the 4096 screen pixels on either side of the centre are 1024 world pixels, two
        // chunks of 512.
        fake::raylib.screen_width = fake::raylib.screen_height = 8192;
        player.camera.offset = {4096, 4096};
        fake::raylib.textures.clear();
        BeginMode2D(player.camera);
        draw();
        EndMode2D();
    }
};

void expect_draw(const fake::TextureDraw& draw, Rectangle source, Vector2 position, Color tint) {
    EXPECT_EQ(draw.source.x, source.x);
    EXPECT_EQ(draw.source.y, source.y);
    EXPECT_EQ(draw.source.width, source.width);
    EXPECT_EQ(draw.source.height, source.height);
    EXPECT_EQ(draw.position.x, position.x);
    EXPECT_EQ(draw.position.y, position.y);
    EXPECT_EQ(draw.tint.r, tint.r);
    EXPECT_EQ(draw.tint.g, tint.g);
    EXPECT_EQ(draw.tint.b, tint.b);
    EXPECT_EQ(draw.tint.a, tint.a);
    EXPECT_TRUE(draw.in_camera);
}

// Key -1 puts the chunk's left edge at -1 * 32 * 16 = -512, so cell 31 starts at -512 + 496 = -16.
// Had the position field counted instead, 40 would have put that edge at 20480.
TEST_F(DrawTest, TilesOfANegativeChunkLandByItsKeyAndTheirCell) {
    Chunk& chunk = empty_chunk({-1, 0});
    chunk.tiles[0][0] = grass_tile;
    chunk.tiles[31][31] = water_tile;
    chunk.tiles[2][5] = dead_bush_tile;
    chunk.position = {40, 40};  // a copied file: drawn where its key says
    draw_only();
    ASSERT_EQ(fake::raylib.textures.size(), 4u);
    // Tiles come column by column, whatever order they were set in: column 0, then 2, then 31, and
    // the player after them.
    expect_draw(fake::raylib.textures[0], {80, 0, 16, 16}, {-512, 0}, grass_tile.color);
    expect_draw(fake::raylib.textures[1], {96, 32, 16, 16}, {-480, 80}, dead_bush_tile.color);
    expect_draw(fake::raylib.textures[2], {304, 16, 16, 16}, {-16, 496}, water_tile.color);
    expect_draw(fake::raylib.textures[3], {400, 0, 16, 16}, {0, 0}, {30, 100, 120, 255});
}

TEST_F(DrawTest, NothingTilesAreNotDrawnAndThePlayerComesLast) {
    world.chunks.clear();
    const Chunk& chunk = get_chunk(world, {0, 0});
    size_t drawn = 0;
    for (const auto& column : chunk.tiles)
        for (const Tile& tile : column) drawn += tile.type != NOTHING;
    // The chunk must hold both drawn and NOTHING tiles, of its 32 * 32 = 1024, or the count below
    // could not tell skipping from drawing everything.
    ASSERT_GT(drawn, 0u);
    ASSERT_LT(drawn, 1024u);
    place_player({3, 2});
    fake::raylib.screen_width = fake::raylib.screen_height = 8192;
    player.camera.offset = {4096, 4096};
    frame();
    ASSERT_EQ(fake::raylib.textures.size(), drawn + 1);
    expect_draw(fake::raylib.textures.back(), {400, 0, 16, 16}, {48, 32}, {30, 100, 120, 255});
}

// Keys beyond any place a player reaches: passed over by the view, and placed without overflow when
// everything is drawn.
TEST_F(DrawTest, ChunksUnderExtremeKeysDrawWithoutOverflow) {
    // Multiplying 2^58 by the 32 tiles of a chunk gives 2^63, one more than an int64_t holds, so a
    // position worked out in whole numbers would overflow here, as it would for the two limits.
    const Vec2i keys[] = {{INT64_MAX, INT64_MIN}, {INT64_MIN, 0}, {int64_t{1} << 58, -(int64_t{1} << 58)}};
    for (const Vec2i key : keys) {
        SCOPED_TRACE(to_text(key));
        empty_chunk(key).tiles[31][31] = grass_tile;
        draw_only();
        EXPECT_EQ(fake::raylib.textures.size(), 1u) << "only the player";
        fake::raylib.textures.clear();
        // This call leaves out the player, so the single draw expected next is the grass tile.
        draw_world_unculled(world, player.camera);
        ASSERT_EQ(fake::raylib.textures.size(), 1u);
        // The expected value goes through double, which has room for these products. At such sizes
        // the 31 is lost in rounding; for the key's zero coordinate it still counts, giving 31 *
        // 16 = 496.
        EXPECT_EQ(fake::raylib.textures[0].position.x, static_cast<float>((static_cast<double>(key.x) * 32 + 31) * 16));
        EXPECT_EQ(fake::raylib.textures[0].position.y, static_cast<float>((static_cast<double>(key.y) * 32 + 31) * 16));
    }
}

TEST_F(DrawTest, AnEmptyCacheDrawsOnlyThePlayer) {
    world.chunks.clear();
    draw_only();
    ASSERT_EQ(fake::raylib.textures.size(), 1u);
}

TEST_F(DrawTest, TheCameraCentresThePlayerTileAndFollowsAResize) {
    frame();
    // The player's tile starts at 0 and is 16 wide, so its centre is at 8.
    EXPECT_EQ(fake::raylib.camera.target.x, 8.0f);
    EXPECT_EQ(fake::raylib.camera.target.y, 8.0f);
    EXPECT_EQ(fake::raylib.camera.offset.x, 640.0f);
    EXPECT_EQ(fake::raylib.camera.offset.y, 360.0f);
    EXPECT_EQ(fake::raylib.camera.zoom, 4.0f);
    EXPECT_EQ(fake::raylib.camera.rotation, 0.0f);

    // Through the input reader, as the game gets the window's size and its resizes.
    fake::raylib.screen_width = 1281;
    fake::raylib.screen_height = 601;
    game::frame(game::read_input());
    EXPECT_EQ(fake::raylib.camera.offset.x, 640.0f) << "no resize reported yet";
    fake::raylib.resized = true;
    game::frame(game::read_input());
    // Half of 1281 keeps its fraction, so the offset must be divided as a float.
    EXPECT_EQ(fake::raylib.camera.offset.x, 640.5f);
    EXPECT_EQ(fake::raylib.camera.offset.y, 300.5f);
    EXPECT_EQ(fake::raylib.camera.zoom, 3.0f) << "601 pixels hold the view's 180 world pixels 3 times";
}

// The 1280x720 view at the largest whole scale n that fits, zoom 4n; smaller, the largest whole zoom at
// which its 320x180 world pixels fit, never below 1.
TEST_F(DrawTest, TheZoomIsTheLargestWholeScaleOfTheViewThatFits) {
    // The tighter side decides: 5120x1440 holds the view four times across but twice down, so n is
    // 2 and the zoom 8. One pixel short drops a whole step: 2559 wide stays at 4, and 1279 wide
    // falls to 3, as 1279 / 320 is just under 4. Zero and negative sizes must still give 1.
    const struct {
        int width, height;
        float zoom;
    } cases[] = {{1280, 720, 4},   {1920, 1080, 4}, {2559, 1440, 4}, {2560, 1439, 4}, {2560, 1440, 8},
                 {3840, 2160, 12}, {5120, 1440, 8}, {1279, 720, 3},  {960, 540, 3},   {959, 2000, 2},
                 {640, 360, 2},    {780, 1500, 2},  {319, 180, 1},   {0, 0, 1},       {-5, 720, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        handle_player_camera(player, {.resized = true, .screen_width = c.width, .screen_height = c.height});
        EXPECT_EQ(player.camera.zoom, c.zoom);
        EXPECT_EQ(player.camera.offset.x, static_cast<float>(c.width) / 2);
        EXPECT_EQ(player.camera.offset.y, static_cast<float>(c.height) / 2);
        reset_player(player, c.width, c.height);
        EXPECT_EQ(player.camera.zoom, c.zoom) << "at the start as after a resize";
    }
}

TEST_F(DrawTest, AFrameClearsToBlackThenDrawsTheWorldThroughTheCameraThenTheOverlay) {
    fake::raylib.calls.clear();
    frame();
    const std::vector<std::string> expected = {"BeginDrawing", "ClearBackground 0,0,0,255", "BeginMode2D", "EndMode2D",
                                               "EndDrawing"};
    // Texts are recorded in a list of their own, so this one shows just the outline of the frame,
    // and an extra or misplaced camera or drawing call breaks the match.
    EXPECT_EQ(fake::raylib.calls, expected);
    EXPECT_EQ(fake::raylib.texts.size(), 3u) << "two lines and the counter";
}

// Does the tile drawn at this world position cover any pixel of the screen?
bool on_screen(const fake::TextureDraw& draw, const Camera2D& camera, int width, int height) {
    // World to screen: take off the target, scale, add the offset. With target 8, zoom 4 and
    // offset 640, a tile at 0 has its left edge at -8 * 4 + 640 = 608 and is 64 wide. Rotation is
    // left out, as the camera has none.
    const float left = (draw.position.x - camera.target.x) * camera.zoom + camera.offset.x;
    const float top = (draw.position.y - camera.target.y) * camera.zoom + camera.offset.y;
    const float size = 16 * camera.zoom;
    // The comparisons are strict because a tile that only touches an edge covers no pixel.
    return left + size > 0 && left < width && top + size > 0 && top < height;
}

// Sorting makes the comparison independent of drawing order, while repeats stay in, so a tile
// drawn twice still shows as a difference.
std::vector<std::string> keys_of(const std::vector<fake::TextureDraw>& draws) {
    std::vector<std::string> keys;
    for (const auto& d : draws)
        keys.push_back(std::to_string(d.position.x) + "," + std::to_string(d.position.y) + ":" +
                       std::to_string(d.source.x) + "," + std::to_string(d.source.y) + ":" + std::to_string(d.tint.r) +
                       "," + std::to_string(d.tint.g) + "," + std::to_string(d.tint.b));
    std::sort(keys.begin(), keys.end());
    return keys;
}

TEST_F(DrawTest, DrawingOnlyWhatTheCameraShowsGivesTheSamePicture) {
    const struct {
        Vec2i tile;
        int width, height;
    } cases[] = {{{0, 0}, 1280, 720},    {{16, 16}, 1280, 720},   {{-1, -1}, 1281, 719},
                 {{31, -32}, 640, 2000}, {{-70, 45}, 3840, 2160}, {{5, 5}, 1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "tile " << to_text(c.tile) << " screen " << c.width << "x" << c.height);
        place_player(c.tile);
        player_update_chunks(player, world);
        fake::raylib.screen_width = c.width;
        fake::raylib.screen_height = c.height;
        fake::raylib.resized = true;
        handle_player_camera(player, {.resized = true, .screen_width = c.width, .screen_height = c.height});
        // With fewer chunks the view could reach past the cache. The tallest view here, 640x2000
        // at zoom 2, spans 1000 world pixels, about two chunks.
        ASSERT_EQ(world.chunks.size(), 25u);

        fake::raylib.textures.clear();
        draw_world_unculled(world, player.camera);
        std::vector<fake::TextureDraw> visible;
        for (const auto& d : fake::raylib.textures)
            if (on_screen(d, player.camera, c.width, c.height)) visible.push_back(d);
        // Copied because the recorder is cleared before the second drawing.
        const std::vector<fake::TextureDraw> all = fake::raylib.textures;

        fake::raylib.textures.clear();
        draw_world(world, player.camera);
        std::vector<fake::TextureDraw> culled_visible;
        // The culled drawing may include tiles just off the screen, so it gets the same filter
        // before the two are compared.
        for (const auto& d : fake::raylib.textures)
            if (on_screen(d, player.camera, c.width, c.height)) culled_visible.push_back(d);
        EXPECT_EQ(keys_of(culled_visible), keys_of(visible)) << "every tile on screen, drawn the same";
        const int tile_pixels = static_cast<int>(16 * player.camera.zoom);
        // The allowance is the screen's perimeter in tiles plus 8 for corners. At 1280x720 and
        // zoom 4 a tile is 64 pixels, so 4000 / 64 = 62 and 70 extra draws may pass; on the 1x1
        // screen the division gives 0 and just the 8 remain.
        EXPECT_LE(fake::raylib.textures.size(), visible.size() + 2 * (c.width + c.height) / tile_pixels + 8)
            << "only a rim of off-screen tiles beyond";
        EXPECT_LT(fake::raylib.textures.size(), all.size() / 4 + 100);
    }
}

}  // namespace
