// map_surroundings_tests.cpp: tarnel-map in the surroundings a program meets: closed standard
// descriptors, signals its parent ignores, signals that end it, what a killed run left, an unreadable
// world, a full disk, a standard output that cannot be written, a terminal, and a map far larger than
// the memory it may take.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/store_folder.h"
#include "core/terrain.h"
#include "core/world_layout.h"
#include "tests/map_run.h"
#include "tests/test_dir.h"

using namespace game;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Far more chunks than one thread draws in the time a test takes to send it a signal.
const std::vector<std::string> LONG_RUN = {"--from",    "0,0", "--to",    "299,299",
                                           "--threads", "1",   "--world", "empty_world"};

bool hidden_temporary_of(const std::string& name) {
    for (const std::string& entry : directory_names(".")) {
        if (entry.rfind("." + name + ".", 0) == 0) return true;
    }
    return false;
}

// Until the run has made its temporary, that is until it is drawing; false when it ended first.
bool wait_until_drawing(pid_t pid, const std::string& name) {
    const Clock::time_point deadline = Clock::now() + std::chrono::minutes(2);
    while (!hidden_temporary_of(name)) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) != 0 || Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::vector<std::string> with(std::vector<std::string> words, const std::vector<std::string>& more) {
    words.insert(words.end(), more.begin(), more.end());
    return words;
}

TEST(MapSurroundings, ClosedStandardErrorKeepsItsMessagesOutOfThePicture) {
    TestDir dir;
    fs::create_directories("world/chunks");
    // A damaged file and a world that is not there both print a line on standard error.
    write_bytes("world/chunks/0_0.chunk", Bytes(100, 7));
    const std::vector<std::string> arguments = {"--from", "-1,-1", "--to", "1,1", "--world", "world"};
    ASSERT_EQ(run_map(with(arguments, {"-o", "expected.png"})).status, 0);
    MapSurroundings closed;
    closed.close_stderr = true;
    const MapRun run = run_map(with(arguments, {"-o", "map.png"}), closed);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_bytes("map.png"), read_bytes("expected.png"));
}

struct IgnoredSignal {
    int signal_number;
    const char* name;
};

// As under nohup, or a shell's background job: a signal the parent ignored does not end the render.
TEST(MapSurroundings, SignalsIgnoredByTheParentStayIgnored) {
    for (const IgnoredSignal& ignored : {IgnoredSignal{SIGHUP, "SIGHUP"}, IgnoredSignal{SIGINT, "SIGINT"}}) {
        SCOPED_TRACE(ignored.name);
        TestDir dir;
        fs::create_directory("empty_world");
        MapSurroundings surroundings;
        surroundings.ignored_signals = {ignored.signal_number};
        const pid_t pid =
            start_map({"--from", "0,0", "--to", "59,59", "--threads", "1", "--world", "empty_world", "-o", "map.png"},
                      surroundings);
        ASSERT_TRUE(wait_until_drawing(pid, "map.png"));
        kill(pid, ignored.signal_number);
        const MapRun run = finish_map(pid, surroundings);
        EXPECT_EQ(run.signal, 0);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(read_png("map.png").width, 60u * CHUNK_SIZE);
    }
}

TEST(MapSurroundings, EachEndingSignalLeavesNeitherTheMapNorItsTemporary) {
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(strsignal(signal_number));
        TestDir dir;
        fs::create_directory("empty_world");
        write_bytes("old.png", Bytes{'o', 'l', 'd'});
        const pid_t pid = start_map(with(LONG_RUN, {"-o", "old.png"}));
        ASSERT_TRUE(wait_until_drawing(pid, "old.png")) << read_text("run.err");
        kill(pid, signal_number);
        const MapRun run = finish_map(pid);
        EXPECT_EQ(run.signal, signal_number);
        EXPECT_EQ(directory_names("."), (std::vector<std::string>{"empty_world", "old.png"}));
        EXPECT_EQ(read_bytes("old.png"), (Bytes{'o', 'l', 'd'})) << "the previous map stays whole";
    }
}

// What SIGKILL or a power cut left: only this program's hidden temporaries of the same map, as regular
// files that no running render holds, are swept; a link of that name is neither followed nor removed.
TEST(MapSurroundings, TemporariesOfKilledRunsAreSweptAndNothingElse) {
    TestDir dir;
    fs::create_directory("empty_world");
    write_bytes("keep", Bytes{'k'});
    write_bytes(".map.png.Ab12Cd", Bytes(1000, 1));
    write_bytes(".map.png.zz99ZZ", Bytes(10, 2));
    write_bytes(".map.png.held00", Bytes(10, 3));
    fs::create_symlink("keep", ".map.png.LINK00");
    write_bytes(".map.png.abc", Bytes{'s'});
    write_bytes(".map.png.Ab12C!", Bytes{'s'});
    write_bytes(".other.png.Ab12Cd", Bytes{'o'});
    write_bytes("map.png.Ab12Cd", Bytes{'v'});
    // As a render under way holds its own.
    const int held = open(".map.png.held00", O_RDONLY);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    const MapRun run = run_map({"--from", "0,0", "--to", "1,1", "-o", "map.png", "--world", "empty_world"});
    close(held);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(directory_names("."),
              (std::vector<std::string>{".map.png.Ab12C!", ".map.png.LINK00", ".map.png.abc", ".map.png.held00",
                                        ".other.png.Ab12Cd", "empty_world", "keep", "map.png", "map.png.Ab12Cd"}));
    EXPECT_EQ(read_bytes("keep"), Bytes{'k'});
}

// One line and status 1, however many chunks, and no file looked up one by one.
TEST(MapSurroundings, AnUnreadableWorldIsOneLineAndStatus1) {
    for (const char* output : {"-o", "--tiles"}) {
        SCOPED_TRACE(output);
        TestDir dir;
        fs::create_directories("world/chunks");
        ChunkStore store = open_folder_store("world");
        for (int64_t x = 0; x < 8; x++)
            ASSERT_TRUE(store_chunk(store, {x, 0}, generate_chunk({x, 0}, WORLD_SEED), DURABLE));
        fs::permissions("world/chunks", fs::perms::none);
        // Somewhere nobody may write, so that only the world stands in the way.
        fs::create_directory("out");
        fs::permissions("out", fs::perms::all);
        MapSurroundings nobody;
        nobody.as_nobody = true;
        nobody.dir = &dir;
        const MapRun run = run_map(
            {"--from", "0,0", "--to", "63,63", output, std::string(output) == "-o" ? "out/map.png" : "out/tiles",
             "--world", "world", "--atlas", TARNEL_ATLAS},
            nobody);
        fs::permissions("world/chunks", fs::perms::owner_all);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(lines_of(run.err),
                  (std::vector<std::string>{"tarnel-map: cannot read the world's chunk directory world/chunks "
                                            "(Permission denied)"}));
        EXPECT_EQ(directory_names("out"), std::vector<std::string>{});
    }
}

// As on a full disk: the cause, by its name, and no file.
TEST(MapSurroundings, AWriteThatFailsIsNamedByItsCause) {
    TestDir dir;
    fs::create_directory("empty_world");
    MapRun run;
    {
        const FileSizeLimit limit(20000);
        run = run_map({"--from", "0,0", "--to", "39,39", "-o", "map.png", "--world", "empty_world"});
    }
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(lines_of(run.err), (std::vector<std::string>{"tarnel-map: cannot write map.png: File too large"}));
    EXPECT_EQ(directory_names("."), (std::vector<std::string>{"empty_world"}));
}

TEST(MapSurroundings, AStandardOutputThatCannotBeWrittenIsAFailure) {
    TestDir dir;
    fs::create_directory("empty_world");
    MapSurroundings full;
    full.stdout_path = "/dev/full";
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--from", "0,0", "--to", "0,0", "-o", "map.png", "--world", "empty_world"},
          std::vector<std::string>{"--help"}}) {
        const MapRun run = run_map(arguments, full);
        EXPECT_EQ(run.status, 1) << arguments[0];
        EXPECT_TRUE(any_line_has(run.err, "tarnel-map: cannot write to standard output: No space left on device"))
            << run.err;
    }
}

// Ctrl-C while the progress line shows: the terminal is left with the line cleared.
TEST(MapSurroundings, AnInterruptedRenderClearsItsProgressLine) {
    TestDir dir;
    fs::create_directory("empty_world");
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(grantpt(terminal), 0);
    ASSERT_EQ(unlockpt(terminal), 0);
    MapSurroundings on_terminal;
    on_terminal.stderr_path = ptsname(terminal);
    const pid_t pid = start_map(with(LONG_RUN, {"-o", "map.png"}), on_terminal);
    std::string shown;
    bool interrupted = false;
    const Clock::time_point deadline = Clock::now() + std::chrono::minutes(3);
    // Read until the child is gone and has closed the terminal's other end.
    while (Clock::now() < deadline) {
        pollfd ready = {.fd = terminal, .events = POLLIN, .revents = 0};
        if (poll(&ready, 1, 100) > 0) {
            char buffer[4096];
            const ssize_t got = read(terminal, buffer, sizeof buffer);
            if (got <= 0) break;
            shown.append(buffer, static_cast<size_t>(got));
        }
        if (!interrupted && shown.find("chunks/s") != std::string::npos) {
            kill(pid, SIGINT);
            interrupted = true;
        }
    }
    close(terminal);
    const MapRun run = finish_map(pid, on_terminal);
    ASSERT_TRUE(interrupted) << "no progress line: " << shown;
    EXPECT_EQ(run.signal, SIGINT);
    const std::string erase = "\r\033[K";
    ASSERT_GE(shown.size(), erase.size());
    EXPECT_EQ(shown.substr(shown.size() - erase.size()), erase) << "the terminal was left with: " << shown;
}

// 1024 x 64 chunks: the image alone is 192 MiB, the bands far less. Under AddressSanitizer, whose
// quarantine of freed memory is kept small here.
TEST(MapMemory, AMapFarLargerThanItsBandsTakesTheBandsOnly) {
    TestDir dir;
    fs::create_directory("empty_world");
    MapSurroundings small_quarantine;
    small_quarantine.environment = {"ASAN_OPTIONS=quarantine_size_mb=4:thread_local_quarantine_size_kb=64"};
    // A fixed number of threads, since the bands in flight grow with them.
    const MapRun run =
        run_map({"--from", "-512,-32", "--to", "511,31", "-o", "map.png", "--world", "empty_world", "--threads", "8"},
                small_quarantine);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_LT(run.peak_kib, 128 * 1024);
    const Picture picture = read_png("map.png");
    EXPECT_EQ(picture.width, 32768u);
    EXPECT_EQ(picture.height, 2048u);
}

}  // namespace
