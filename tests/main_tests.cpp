// Start-up and shutdown of the whole game through the scripted raylib.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "game/main.h"
#include "game/player.h"
#include "game/world.h"
#include "tests/fake_raylib.h"
#include "tests/test_dir.h"

using namespace game;

namespace {

struct RunResult {
    std::string out;
    std::vector<std::string> calls;
};

RunResult run_game(int frames, bool atlas_loads = true) {
    fake::reset();
    fake::raylib.frames_before_close = frames;
    fake::raylib.atlas_loads = atlas_loads;
    testing::internal::CaptureStdout();
    game::main();
    RunResult result{testing::internal::GetCapturedStdout(), fake::raylib.calls};
    world = {};
    return result;
}

TEST(StartUp, InAnEmptyDirectoryMakesTheDataDirectoriesOpensTheWindowAndEndsOnClose) {
    TestDir dir;
    const RunResult run = run_game(0);
    for (const char* path : {"data", "data/worlds", "data/worlds/test_world", "data/worlds/test_world/chunks"})
        EXPECT_TRUE(std::filesystem::is_directory(path)) << path;
    EXPECT_EQ(run.out, "Data dir: data/worlds/test_world does not exist\n");
    const std::vector<std::string> expected = {"InitWindow",        "SetConfigFlags",
                                               "SetTargetFPS",      "LoadTexture assets/tiles.png",
                                               "WindowShouldClose", "UnloadTexture 1"};
    EXPECT_EQ(run.calls, expected);
    EXPECT_EQ(fake::raylib.window_title, "Tarnel game");
    EXPECT_EQ(fake::raylib.config_flags, static_cast<unsigned>(FLAG_VSYNC_HINT));
    EXPECT_EQ(fake::raylib.target_fps, 60);
    EXPECT_TRUE(std::filesystem::is_empty("data/worlds/test_world/chunks")) << "nothing is saved at exit";
}

TEST(StartUp, TheFirstFrameCentresTheCameraOnTheStartTile) {
    TestDir dir;
    run_game(1);
    EXPECT_EQ(fake::raylib.frames, 1);
    EXPECT_EQ(player.camera.offset.x, 640.0f);
    EXPECT_EQ(player.camera.offset.y, 360.0f);
    EXPECT_EQ(player.camera.target.x, 8.0f);
    EXPECT_EQ(player.camera.target.y, 8.0f);
    EXPECT_EQ(player.camera.zoom, 4.0f);
    EXPECT_EQ(player.mode, INTERACT);
    EXPECT_TRUE(std::filesystem::exists("data/worlds/test_world/chunks/0_0.chunk"));
}

TEST(StartUp, ExistingDirectoriesAndLinksToThemAreLeftAlone) {
    TestDir dir;
    std::filesystem::create_directories("elsewhere/worlds/test_world/chunks");
    std::filesystem::create_directory_symlink("elsewhere", "data");
    const RunResult run = run_game(0);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(std::filesystem::is_symlink("data"));
}

TEST(StartUp, DirectoriesAreMadeWithMode0775) {
    TestDir dir;
    const mode_t previous = umask(0);
    run_game(0);
    umask(previous);
    for (const char* path : {"data", "data/worlds", "data/worlds/test_world", "data/worlds/test_world/chunks"}) {
        struct stat info;
        ASSERT_EQ(stat(path, &info), 0) << path;
        EXPECT_EQ(info.st_mode & 07777, 0775u) << path;
    }
}

TEST(StartUp, AMissingAtlasIsReportedInOneLineAndTheGamePlaysOn) {
    TestDir dir;
    testing::internal::CaptureStderr();
    const RunResult run = run_game(3, false);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "Cannot load the tile atlas assets/tiles.png: the world is not drawn (start the game from the "
              "project root)\n");
    EXPECT_EQ(fake::raylib.frames, 3);
}

TEST(StartUp, AMissingWorldDirectoryEndsTheGame) {
    TestDir dir;
    // A plain file where the data directory belongs: nothing can be created below it.
    std::FILE* file = std::fopen("data", "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    EXPECT_EXIT(run_game(0), testing::ExitedWithCode(1), "World has invalid data_path");
}

}  // namespace
