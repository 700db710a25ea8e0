// Start-up and shutdown of the whole game through the scripted raylib.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "core/chunk_read.h"
#include "core/player.h"
#include "core/store_folder.h"
#include "core/terrain.h"
#include "core/world.h"
#include "front/frame_pacing.h"
#include "front/main.h"
#include "tests/fake_raylib.h"
#include "tests/game_fixture.h"
#include "tests/other_game.h"
#include "tests/store_said.h"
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
    // The frame loop turns raylib's pacing off for its own sleep.
    const std::vector<std::string> expected = {"SetConfigFlags",
                                               "InitWindow",
                                               "SetWindowMinSize 640x360",
                                               "SetTargetFPS",
                                               "LoadTexture assets/tiles.png",
                                               "SetTargetFPS",
                                               "WindowShouldClose",
                                               "UnloadTexture 1"};
    EXPECT_EQ(run.calls, expected);
    EXPECT_EQ(fake::raylib.window_title, "Tarnel game");
    EXPECT_EQ(fake::raylib.config_flags, static_cast<unsigned>(FLAG_WINDOW_RESIZABLE))
        << "resizable, and no vsync: the frames are paced by the loop";
    EXPECT_EQ(fake::raylib.target_fps, 0) << "raylib's wait spins; the loop sleeps instead";
    EXPECT_TRUE(std::filesystem::is_empty("data/worlds/test_world/chunks/.temporary")) << "made by the sweep";
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("data/worlds/test_world/chunks"), {}), 1)
        << "nothing is saved at exit";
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

// A display of four times the pixels gets the view at twice them; a smaller one, the 1280x720 window.
TEST(StartUp, TheWindowOpensAtTheLargestScaleOfTheViewThatLeavesRoomOnTheDisplay) {
    const struct {
        int width, height;
        std::vector<std::string> sized;  // the calls that size and place the window
        float zoom;
    } cases[] = {{1920, 1080, {}, 4},
                 {2560, 1440, {}, 4},
                 {3199, 1800, {}, 4},
                 {3840, 2160, {"SetWindowSize 2560x1440", "SetWindowPosition 640,360"}, 8},
                 {5120, 2880, {"SetWindowSize 3840x2160", "SetWindowPosition 640,360"}, 12}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        TestDir dir;
        fake::reset();
        fake::raylib.monitor_width = c.width;
        fake::raylib.monitor_height = c.height;
        fake::raylib.frames_before_close = 1;
        testing::internal::CaptureStdout();
        game::main();
        testing::internal::GetCapturedStdout();
        std::vector<std::string> sized;
        for (const std::string& call : fake::raylib.calls)
            if (call.starts_with("SetWindowSize") || call.starts_with("SetWindowPosition")) sized.push_back(call);
        EXPECT_EQ(sized, c.sized);
        EXPECT_EQ(player.camera.zoom, c.zoom);
        EXPECT_EQ(player.camera.offset.x, static_cast<float>(fake::raylib.screen_width) / 2);
        world = {};
    }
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

TEST(StartUp, AMissingWorldDirectoryEndsTheGameSayingWhy) {
    TestDir dir;
    // A plain file where the data directory belongs: nothing can be created below it.
    std::FILE* file = std::fopen("data", "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    fake::reset();
    testing::internal::CaptureStdout();
    const std::string failure = start_up();
    // Nothing claims the world is merely missing.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(failure,
              "Cannot use the world directory data/worlds/test_world: data is not a directory\nWorld has invalid "
              "data_path");
    EXPECT_TRUE(fake::raylib.calls.empty()) << "no window";
    world = {};
}

// A game holds its world while it runs, and the kernel lets go of it when the game dies, however it dies.
TEST(StartUp, ASecondGameOnAWorldInUseStopsBeforeTouchingIt) {
    TestDir dir;
    run_game(0);
    const std::string temporary = "data/worlds/test_world/chunks/.temporary/0_0.chunk.a1B2c3";
    std::ofstream(temporary) << "a save the first game has under way";
    OtherGame first = start_other_game("data/worlds/test_world");
    ASSERT_GT(first.pid, 0);
    fake::reset();
    EXPECT_EQ(start_up(), "World data/worlds/test_world is in use by another game");
    EXPECT_TRUE(fake::raylib.calls.empty()) << "refused before its window opens";
    world = {};
    EXPECT_TRUE(std::filesystem::exists(temporary)) << "nothing removed";
    EXPECT_FALSE(std::filesystem::exists("data/worlds/test_world/chunks/0_0.chunk")) << "nothing written";

    end(first);
    run_game(1);
    EXPECT_FALSE(std::filesystem::exists(temporary)) << "the next game sweeps it";
    EXPECT_TRUE(std::filesystem::exists("data/worlds/test_world/chunks/0_0.chunk"));
}

// Two games started at once on a world that is not there yet: one plays it, the other is refused
// before its window opens.
TEST(StartUp, OfTwoGamesOnANewWorldOneIsRefusedBeforeItsWindow) {
    TestDir dir;
    std::filesystem::create_directories("data/worlds");
    fake::reset();
    testing::internal::CaptureStdout();
    World first = create_world(WORLD_NAME, WORLD_SEED);
    const std::string first_refusal = lock_world(first);
    const std::string second_refusal = start_up();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(first_refusal, "");
    EXPECT_EQ(second_refusal, "World data/worlds/test_world is in use by another game");
    EXPECT_EQ(fake::raylib.calls, std::vector<std::string>{});
    world = {};
}

// Everything under the working directory: each path with its kind and, for a file, its bytes.
std::map<std::string, std::string> disk_contents() {
    std::map<std::string, std::string> contents;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(".")) {
        const std::string name = entry.path().string();
        if (entry.is_symlink()) {
            contents[name] = "link";
        } else if (entry.is_directory()) {
            contents[name] = "folder";
        } else {
            const Bytes bytes = read_bytes(name);
            contents[name] = std::string(bytes.begin(), bytes.end());
        }
    }
    return contents;
}

// A start that is refused its world, or finds no display, makes no folder, file or line: the disk is
// as it was, and standard output empty.
TEST(StartUp, ARefusedOrUnseenStartLeavesTheDiskAsItFoundIt) {
    struct Row {
        const char* name;
        void (*make)();     // what lies on the disk before the start
        bool other_game;    // another game holds the world
        const char* start;  // how the line that start_up returns starts
    };
    const Row rows[] = {
        {"no display, in an empty folder", [] {}, false, "Cannot show the game's window"},
        {"no display, a world without its chunks folder or lock file",
         [] { std::filesystem::create_directories("data/worlds/test_world"); }, false, "Cannot show the game's window"},
        {"no display, a world played before",
         [] {
             std::filesystem::create_directories("data/worlds/test_world/chunks");
             std::ofstream("data/worlds/test_world/chunks/0_0.chunk") << "whatever it holds";
         },
         false, "Cannot show the game's window"},
        {"a world in use, without its chunks folder",
         [] { std::filesystem::create_directories("data/worlds/test_world"); }, true,
         "World data/worlds/test_world is in use by another game"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestDir dir;
        row.make();
        OtherGame other;
        if (row.other_game) {
            other = start_other_game("data/worlds/test_world");
            ASSERT_GT(other.pid, 0);
        }
        const std::map<std::string, std::string> before = disk_contents();
        fake::reset();
        fake::raylib.window_ready = row.other_game;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const std::string failure = start_up();
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        world = {};
        EXPECT_TRUE(failure.starts_with(row.start)) << failure;
        EXPECT_EQ(disk_contents(), before);
        end(other);
    }
}

// Games started at the same moment on a world that is not there yet: one makes it and plays, and
// every other is refused, saying that line alone. Each is a process of its own, let go at once.
TEST(StartUp, OfGamesStartedAtOnceOnANewWorldOnePlaysAndTheOthersSayNothingElse) {
    constexpr int GAMES = 6;
    TestDir dir;
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    std::vector<pid_t> games;
    for (int k = 0; k < GAMES; k++) {
        const pid_t pid = fork();
        if (pid == 0) {
            close(gate[1]);
            char byte;
            if (read(gate[0], &byte, 1) != 0) _exit(3);
            const std::string out = "out" + std::to_string(k) + ".txt";
            const int file = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (file < 0 || dup2(file, STDOUT_FILENO) < 0) _exit(3);
            fake::reset();
            const std::string failure = start_up();
            std::fputs(failure.c_str(), stdout);
            std::fflush(stdout);
            if (!failure.empty()) _exit(1);
            pause();
            _exit(0);
        }
        ASSERT_GT(pid, 0);
        games.push_back(pid);
    }
    close(gate[0]);
    close(gate[1]);
    int refused = 0;
    for (int k = 0; k + 1 < GAMES; k++) {
        int status = 0;
        ASSERT_GT(waitpid(-1, &status, 0), 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        refused++;
    }
    for (pid_t pid : games) kill(pid, SIGKILL);
    while (waitpid(-1, nullptr, 0) > 0) {
    }
    EXPECT_EQ(refused, GAMES - 1);
    int played = 0;
    for (int k = 0; k < GAMES; k++) {
        const Bytes bytes = read_bytes("out" + std::to_string(k) + ".txt");
        const std::string out(bytes.begin(), bytes.end());
        if (out == "Data dir: data/worlds/test_world does not exist\n") {
            played++;
        } else {
            EXPECT_EQ(out, "World data/worlds/test_world is in use by another game") << "game " << k;
        }
    }
    EXPECT_EQ(played, 1);
}

// Closing the game waits for the save of a change made in its last frame.
TEST(StartUp, AChangeOfTheLastFrameIsOnDiskWhenTheGameHasEnded) {
    TestDir dir;
    std::filesystem::create_directories("data/worlds/test_world/chunks");
    ChunkStore prepared = open_folder_store("data/worlds/test_world");
    Chunk chunk = generate_chunk({0, 0}, WORLD_SEED);
    chunk.tiles[1][0] = tree_tile;
    ASSERT_TRUE(store_chunk(prepared, {0, 0}, chunk, DURABLE));

    fake::reset();
    fake::raylib.frames_before_close = 1;
    fake::raylib.keys_pressed = {KEY_RIGHT};
    testing::internal::CaptureStdout();
    game::main();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Collected Tree from Vec2i{x = 1, y = 0}\n");
    EXPECT_EQ(folder_of(world.store).writer, nullptr) << "stopped, every save landed";
    world = {};
    const ChunkFileRead file = read_chunk_file("data/worlds/test_world/chunks/0_0.chunk");
    ASSERT_TRUE(file.chunk);
    EXPECT_EQ(file.chunk->tiles[1][0].type, NOTHING);
}

// Changes a failing disk kept in memory get a last try at quit; what still cannot be saved is said in
// one line, and the game ends with a failure status.
class ShutDown : public GameTest {
protected:
    // Trees above and to the left of the player, collected while no file can be written.
    void collect_two_trees_on_a_full_disk() {
        set_tile(world, tree_tile, {0, -1});
        set_tile(world, tree_tile, {-1, 0});
        ASSERT_TRUE(wait_for_saves(world.store)) << "the trees are on disk before it is full";
        FileSizeLimit full(10000);
        EXPECT_EQ(frame_output({}, {KEY_UP, KEY_LEFT}), "") << "nothing kept, nothing claimed";
        ASSERT_TRUE(wait_for_saves(world.store));
    }
};

TEST_F(ShutDown, ChangesStillUnsavedAreReportedWithAFailureStatus) {
    collect_two_trees_on_a_full_disk();
    listen(world.store);
    {
        FileSizeLimit full(10000);
        EXPECT_FALSE(shut_down());
    }
    EXPECT_EQ(said(world.store),
              "Changes in 2 chunks of data/worlds/test_world could not be saved (File too large) and are lost\n");
}

TEST_F(ShutDown, ChangesAreSavedByTheLastTry) {
    collect_two_trees_on_a_full_disk();
    listen(world.store);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(shut_down());
    // In the order their chunks are saved.
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(printed == "Collected Tree from Vec2i{x = 0, y = -1}\nCollected Tree from Vec2i{x = -1, y = 0}\n" ||
                printed == "Collected Tree from Vec2i{x = -1, y = 0}\nCollected Tree from Vec2i{x = 0, y = -1}\n")
        << "said once saved: " << printed;
    EXPECT_NE(said(world.store).find("saved again"), std::string::npos);
    world.chunks.clear();
    EXPECT_EQ(at({0, -1}).type, NOTHING);
    EXPECT_EQ(at({-1, 0}).type, NOTHING);
}

}  // namespace

namespace {

// A window that is not on any display: the game says so in one line of its own, naming the display,
// and stops instead of running unseen; a start refused once is tried again.
TEST(StartUp, AWindowOnNoDisplayEndsTheGameInOneLineAfterASecondTry) {
    struct Row {
        const char* name;
        const char* display;  // DISPLAY, or null when unset
        bool ready;           // whether a window opens at all
        int failing;          // how many starts fail first
        const char* failure;  // what start_up returns
    };
    const Row rows[] = {
        {"no display set", nullptr, false, 0,
         "Cannot show the game's window: no display (no window could be opened); start it in a desktop session, "
         "where DISPLAY or WAYLAND_DISPLAY is set"},
        {"a display with no server", ":228", false, 0,
         "Cannot show the game's window on DISPLAY=:228 (no window could be opened, tried twice): is that display "
         "running?"},
        {"refused once", ":228", true, 1, ""},
    };
    const char* display = std::getenv("DISPLAY");
    const std::string kept_display = display ? display : "";
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const std::string kept_wayland = wayland ? wayland : "";
    unsetenv("WAYLAND_DISPLAY");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestDir dir;
        if (row.display) {
            setenv("DISPLAY", row.display, 1);
        } else {
            unsetenv("DISPLAY");
        }
        fake::reset();
        fake::raylib.window_ready = row.ready;
        fake::raylib.failing_inits = row.failing;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const std::string failure = start_up();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the video library's own lines kept back";
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(failure, row.failure);
        EXPECT_EQ(std::count(fake::raylib.calls.begin(), fake::raylib.calls.end(), "InitWindow"), 2);
        world = {};
    }
    if (display) setenv("DISPLAY", kept_display.c_str(), 1);
    if (wayland) setenv("WAYLAND_DISPLAY", kept_wayland.c_str(), 1);
}

// A closed standard output, as under `tarnel | head -n 1`, costs the game its lines, not its life.
TEST(StartUp, AClosedStandardOutputNeverEndsTheGame) {
    TestDir dir;
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    close(pipe_ends[0]);
    std::fflush(stdout);
    const int kept = dup(STDOUT_FILENO);
    dup2(pipe_ends[1], STDOUT_FILENO);
    close(pipe_ends[1]);
    fake::reset();
    fake::raylib.frames_before_close = 2;
    fake::raylib.keys_down = {KEY_D};
    game::main();  // prints "Data dir: ..." into the closed pipe
    std::fflush(stdout);
    dup2(kept, STDOUT_FILENO);
    close(kept);
    clearerr(stdout);
    EXPECT_EQ(fake::raylib.frames, 2) << "it played on";
    world = {};
    signal(SIGPIPE, SIG_DFL);
}

// Hang-up, quit, interrupt and termination end the frame loop as a closed window does, unless whoever
// started the game had the signal ignored.
TEST(StartUp, QuitSignalsEndTheGameLikeEscapeButIgnoredOnesStayIgnored) {
    // Frames a game runs when the signal arrives after its third, closing by itself after `frames`.
    const auto frames_run = [](int number, bool ignored, int frames) {
        if (ignored) signal(number, SIG_IGN);
        fake::reset();
        fake::raylib.frames_before_close = frames;
        fake::raylib.on_frame = [number] {
            if (fake::raylib.frames == 3) raise(number);
        };
        testing::internal::CaptureStdout();
        game::main();
        std::fprintf(stderr, "ended after %d frames\n", fake::raylib.frames);
        std::exit(0);
    };
    for (const int number : {SIGHUP, SIGQUIT, SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(number));
        TestDir dir;
        EXPECT_EXIT(frames_run(number, false, 1000000), testing::ExitedWithCode(0), "^ended after 3 frames\n$");
        EXPECT_EXIT(frames_run(number, true, 6), testing::ExitedWithCode(0), "^ended after 6 frames\n$");
    }
}

// A frame that ends early or a little late keeps the cadence; one that misses a whole period starts a
// new cadence from its end, rather than letting the frames after it run back to back.
TEST(FramePacing, TheNextDeadlineKeepsTheCadenceUnlessAWholePeriodWasMissed) {
    constexpr int64_t PERIOD = 16'666'667;
    struct Case {
        const char* name;
        int64_t deadline, now, next;
    };
    const Case cases[] = {
        {"woken at the deadline", 1'000'000'000, 1'000'000'000, 1'000'000'000 + PERIOD},
        {"woken a little late", 1'000'000'000, 1'000'050'000, 1'000'000'000 + PERIOD},
        {"late by all but a nanosecond", 1'000'000'000, 1'000'000'000 + PERIOD - 1, 1'000'000'000 + PERIOD},
        {"late by exactly a period", 1'000'000'000, 1'000'000'000 + PERIOD, 1'000'000'000 + 2 * PERIOD},
        {"late by several periods", 1'000'000'000, 1'100'000'000, 1'100'000'000 + PERIOD},
        {"at the first frame, before its deadline", 5'000, 0, 5'000 + PERIOD},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(next_frame_deadline(c.deadline, c.now, PERIOD), c.next) << c.name;
    }
    EXPECT_EQ(start_frame_pacing(FRAMES_PER_SECOND).period_ns, PERIOD) << "1/60 s, rounded to the nanosecond";
}

}  // namespace
