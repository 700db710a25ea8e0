// game_fixture.h: a whole game in a fresh working directory, driven frame by frame by input records:
// keys held, keys pressed and the frame time per frame; drawing goes to the scripted raylib. The chunk
// writer runs, as in the game, so a test that looks at a file after a change waits for the save to land.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "core/input.h"
#include "front/main.h"
#include "core/player.h"
#include "core/world.h"
#include "core/world_layout.h"
#include "tests/fake_raylib.h"
#include "tests/test_dir.h"

constexpr float TEST_DT = 1.0f / 16.0f;  // exact in f32, so cooldown arithmetic is easy to follow

// One frame's input on the default 1280 by 720 screen.
inline game::Input input_of(const std::set<int>& down = {}, const std::set<int>& pressed = {}, float dt = TEST_DT) {
    game::Input input = {.frame_time = dt, .screen_width = 1280, .screen_height = 720};
    for (const int key : down) input.down[key] = true;
    for (const int key : pressed) input.pressed[key] = true;
    return input;
}

class GameTest : public testing::Test {
protected:
    TestDir dir;

    void SetUp() override {
        fake::reset();
        std::filesystem::create_directories("data/worlds");
        testing::internal::CaptureStdout();
        game::world = game::create_world(game::WORLD_NAME, game::WORLD_SEED);
        testing::internal::GetCapturedStdout();
        game::reset_player(game::player, 1280, 720);
        game::open_world_store(game::world);
    }

    void TearDown() override {
        game::stop_saving_off_frame(game::world.store);
        game::world = {};
    }

    // One whole frame with these keys held and pressed.
    void frame(const std::set<int>& down = {}, const std::set<int>& pressed = {}, float dt = TEST_DT) {
        game::frame(input_of(down, pressed, dt));
    }

    // Runs a frame and returns what it printed on standard output, with the lines of its changes, which
    // follow once the writer has kept them.
    std::string frame_output(std::set<int> down = {}, std::set<int> pressed = {}, float dt = TEST_DT) {
        testing::internal::CaptureStdout();
        frame(down, pressed, dt);
        game::wait_for_saves(game::world.store);
        return testing::internal::GetCapturedStdout();
    }

    static void put(game::Vec2i tile, const game::Tile& kind) { game::get_world_tile(game::world, tile) = kind; }
    static game::Tile at(game::Vec2i tile) { return game::get_world_tile(game::world, tile); }

    // Every tile of the chunks from (x0, y0) to (x1, y1) becomes `kind`, in the cache only.
    static void fill_chunks(int64_t x0, int64_t y0, int64_t x1, int64_t y1, const game::Tile& kind) {
        for (int64_t cy = y0; cy <= y1; ++cy)
            for (int64_t cx = x0; cx <= x1; ++cx) {
                game::Chunk& chunk = game::get_chunk(game::world, {cx, cy});
                for (auto& column : chunk.tiles)
                    for (auto& tile : column) tile = kind;
            }
    }

    static void place_player(game::Vec2i tile) {
        game::player.position = {static_cast<float>(tile.x * 16), static_cast<float>(tile.y * 16)};
    }

    static std::set<game::Vec2i> cached() {
        std::set<game::Vec2i> keys;
        for (const auto& [key, chunk] : game::world.chunks) keys.insert(key);
        return keys;
    }

    static std::set<game::Vec2i> block(int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
        std::set<game::Vec2i> keys;
        for (int64_t y = y0; y <= y1; ++y)
            for (int64_t x = x0; x <= x1; ++x) keys.insert({x, y});
        return keys;
    }

    static bool file_exists(game::Vec2i chunk) {
        return std::filesystem::exists(game::chunk_file_path(game::world.data_path, chunk));
    }
};
