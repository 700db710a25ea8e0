// The world file, world names and seeds as typed, the seed a start plays, and the list of worlds.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>

#include "core/world_file.h"
#include "core/world_layout.h"
#include "core/world_list.h"
#include "tests/test_dir.h"

using namespace game;

namespace {

// Checks how a world's file is written and read, which names and seeds are accepted, which seed a
// start plays and how the worlds are listed. Most tests are tables of rows held against exact
// messages, with the row streamed into the failure. Parsing, names, seeds and the choice of seed
// are tested on plain values. The tests that touch the disk make a TestDir before anything else,
// since their paths are relative to its working directory.
void write_text(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TEST(WorldFile, ReadsBackWhatItWritesAtEverySeed) {
    // INT64_MIN has a magnitude one greater than INT64_MAX, so a reader that took the digits first
    // and negated afterwards would lose it.
    for (const int64_t seed : {WORLD_SEED, int64_t{0}, int64_t{-42}, INT64_MIN, INT64_MAX}) {
        const WorldFile file = {.name = "w", .seed = seed, .format = WORLD_FORMAT};
        const WorldFileRead read = parse_world_file(format_world_file(file));
        // ASSERT rather than EXPECT, because the next lines dereference the optional.
        ASSERT_TRUE(read.file) << seed << ": " << read.problem;
        EXPECT_EQ(read.file->seed, seed);
        EXPECT_EQ(read.file->name, "w");
    }
    // The round trip would still pass if writer and reader changed together. This pins the bytes
    // themselves, the final newline included, so that files already on disk stay readable.
    EXPECT_EQ(format_world_file({.name = "w", .seed = -42, .format = WORLD_FORMAT}),
              "tarnel world\nname w\nseed -42\nformat 1\n");
}

// The row that is cut short differs from a good file only by its last newline: without it, "format
// 1" could be the start of a longer number. A repeated or unknown line is refused too, rather than
// skipped.
TEST(WorldFile, DamagedOrForeignFilesSayWhy) {
    const struct {
        const char* text;
        const char* problem;
    } cases[] = {
        {"", "it is not a Tarnel world file"},
        {"[world]\nseed = 1\n", "it is not a Tarnel world file"},
        {"tarnel world\nname w\nseed 1\nformat 1", "its last line is cut short"},
        {"tarnel world\nname w\nformat 1\n", "it has no seed line"},
        {"tarnel world\nseed 1\nformat 1\n", "it has no name line"},
        {"tarnel world\nname w\nseed 1\n", "it has no format line"},
        {"tarnel world\nname w\nseed 1\nseed 2\nformat 1\n", "it names its seed twice"},
        {"tarnel world\nname w\nseed 1\ncolour red\nformat 1\n", "line 4 is not name, seed or format"},
        {"tarnel world\nname w\nseed 1e9\nformat 1\n", "its seed \"1e9\" is not a whole number within 64 bits"},
        {"tarnel world\nname w\nseed 9223372036854775808\nformat 1\n",
         "its seed \"9223372036854775808\" is not a whole number within 64 bits"},
        {"tarnel world\nname w\nseed \nformat 1\n", "its seed \"\" is not a whole number within 64 bits"},
        {"tarnel world\nname w\nseed 1\nformat 2\n", "its format \"2\" is not 1, the one this game reads"},
        {"tarnel world\nname ../w\nseed 1\nformat 1\n", "its name holds a path separator"},
    };
    for (const auto& c : cases) {
        const WorldFileRead read = parse_world_file(c.text);
        EXPECT_FALSE(read.file) << c.text;
        // Missing means that no file is there. Text that is damaged, even empty text, must not
        // count as missing, since choose_world answers a missing file in an unplayed world by
        // having a new one made.
        EXPECT_FALSE(read.missing) << c.text;
        EXPECT_EQ(read.problem, c.problem) << c.text;
    }
}

// The write is given an open descriptor of the folder and the read a path; both have to arrive at
// the same world.txt.
TEST(WorldFile, WrittenThroughTheFolderAndReadFromThePath) {
    TestDir dir;
    std::filesystem::create_directories("worlds/w");
    EXPECT_TRUE(read_world_file("worlds/w").missing);
    const int folder = open("worlds/w", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    // An empty string means success; otherwise the text returned is the problem.
    EXPECT_EQ(write_world_file(system_disk(), folder, {.name = "w", .seed = -42, .format = WORLD_FORMAT}), "");
    close(folder);
    const WorldFileRead read = read_world_file("worlds/w");
    ASSERT_TRUE(read.file);
    EXPECT_EQ(read.file->seed, -42);
    // Exactly one entry, world.txt itself; a temporary left by the write would make it two.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("worlds/w"), {}), 1) << "no temporary is left";

    // These 5000 bytes are no world file either, so the message expected below also shows that the
    // size is judged before the content.
    write_text("worlds/w/world.txt", std::string(5000, 'x'));
    EXPECT_EQ(read_world_file("worlds/w").problem, "it holds more than 4096 bytes");
    // The file has to go first: create_directory fails where a plain file has the name.
    std::filesystem::remove("worlds/w/world.txt");
    std::filesystem::create_directory("worlds/w/world.txt");
    EXPECT_FALSE(read_world_file("worlds/w").missing) << "a folder in its place is no missing file";
}

// The first call makes the file, the second finds its own seed 5 there and accepts it, and the
// third, with seed 6, is refused.
TEST(WorldFile, AGameThatMadeTheWorldMeanwhileStopsThisStartUnlessItsSeedAgrees) {
    TestDir dir;
    std::filesystem::create_directories("w");
    const int folder = open("w", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    EXPECT_EQ(keep_world_file(system_disk(), folder, "w", {.name = "w", .seed = 5, .format = WORLD_FORMAT}), "");
    EXPECT_EQ(keep_world_file(system_disk(), folder, "w", {.name = "w", .seed = 5, .format = WORLD_FORMAT}), "");
    EXPECT_EQ(keep_world_file(system_disk(), folder, "w", {.name = "w", .seed = 6, .format = WORLD_FORMAT}),
              "World w was made by another game while this one started (w/world.txt has the seed 5): start again");
    close(folder);
    // The refused call left the first seed in place instead of writing its own.
    EXPECT_EQ(read_world_file("w").file->seed, 5);
}

// The limit counts bytes, not characters. "../up" both starts with a dot and holds a separator,
// and the separator is what gets reported. The bytes of "ö" are negative where char is signed, and
// must not pass for control characters.
TEST(WorldNames, RefusedNamesSayWhy) {
    const struct {
        // A std::string, so that a row can hold a zero byte: as a C string "nul\0" would end at
        // "nul", which is an acceptable name.
        std::string name;
        const char* problem;
    } cases[] = {
        {"w", ""},
        {"My world 2", ""},
        {"wörld", ""},
        {std::string(WORLD_NAME_MAX, 'a'), ""},
        {std::string(WORLD_NAME_MAX + 1, 'a'), "is longer than 64 bytes"},
        {"", "is empty"},
        {".", "starts with a dot"},
        {"..", "starts with a dot"},
        {".hidden", "starts with a dot"},
        {"../up", "holds a path separator"},
        {"a/b", "holds a path separator"},
        {"a\\b", "holds a path separator"},
        {"tab\there", "holds a control character"},
        {"line\nbreak", "holds a control character"},
        {std::string("nul\0", 4), "holds a control character"},
        {"del\x7f", "holds a control character"},
    };
    for (const auto& c : cases) EXPECT_EQ(world_name_problem(c.name), c.problem) << c.name;
}

TEST(Seeds, WholeNumbersWithin64BitsOnly) {
    // An empty optional compares unequal to any number, so a refused seed fails here without being
    // dereferenced.
    EXPECT_EQ(parse_seed("-42"), -42);
    EXPECT_EQ(parse_seed("-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(parse_seed("9223372036854775807"), INT64_MAX);
    // The whole text has to be the number, with no spaces, plus sign or prefix. The last two are
    // one past either end of the range and must be refused, not wrapped or clamped.
    for (const char* bad : {"", "-", "+1", "1.5", " 1", "1 ", "0x10", "9223372036854775808", "-9223372036854775809"})
        EXPECT_FALSE(parse_seed(bad)) << bad;
}

// choose_world gets all it depends on as arguments, the random seed included, so each row is
// repeatable.
TEST(WorldChoice, TheSeedAStartPlays) {
    const WorldFileRead missing = {.missing = true, .file = std::nullopt, .problem = {}};
    const WorldFileRead seeded = {
        .missing = false, .file = WorldFile{.name = "w", .seed = -42, .format = 1}, .problem = {}};
    const WorldFileRead damaged = {.missing = false, .file = std::nullopt, .problem = "it has no seed line"};
    const struct {
        const char* name;
        std::optional<int64_t> asked;
        // A world played before without a world file has WORLD_SEED: "old" refuses seed 1 for that
        // reason, while an unplayed "w" takes the 1 it might be asked for.
        bool played_before;
        WorldFileRead read;
        int64_t seed;
        bool make_file;
        std::string said;
        std::string refusal;
    } cases[] = {
        {"test_world", std::nullopt, false, missing, WORLD_SEED, true, "", ""},
        {"test_world", std::nullopt, true, missing, WORLD_SEED, false, "", ""},
        {"w", std::nullopt, false, missing, 77, true, "New world w with the random seed 77 (--seed chooses one)", ""},
        {"w", -42, false, missing, -42, true, "New world w with the seed -42", ""},
        {"test_world", 5, false, missing, 5, true, "New world test_world with the seed 5", ""},
        {"w", std::nullopt, true, seeded, -42, false, "", ""},
        {"w", -42, true, seeded, -42, false, "", ""},
        {"w", 1, true, seeded, 0, false, "",
         "World w has the seed -42, not 1: a world keeps its seed; give another --world for a new one"},
        {"old", 1, true, missing, 0, false, "",
         "World old has the seed 10172020, not 1: a world keeps its seed; give another --world for a new one"},
        {"w", std::nullopt, true, damaged, 0, false, "",
         "World file worlds/w/world.txt is damaged (it has no seed line): the world is not played, so that it is "
         "never reseeded; mend the file or move the world away"},
    };
    for (const auto& c : cases) {
        const std::string dir = std::string("worlds/") + c.name;
        // 77 is the random seed offered; only the unplayed "w" with no seed asked takes it.
        const WorldChoice choice = choose_world(c.name, dir, c.asked, c.played_before, c.read, 77);
        const std::string row = std::string(c.name) + " asked " + (c.asked ? std::to_string(*c.asked) : "none");
        EXPECT_EQ(choice.refusal, c.refusal) << row;
        EXPECT_EQ(choice.said, c.said) << row;
        // A refused start plays nothing, so its seed and make_file are not compared.
        if (!c.refusal.empty()) continue;
        EXPECT_EQ(choice.seed, c.seed) << row;
        EXPECT_EQ(choice.make_file, c.make_file) << row;
    }
}

TEST(WorldList, EveryFolderWithItsSeedAndChunkFiles) {
    TestDir dir;
    std::filesystem::create_directories("worlds/old/chunks");
    std::filesystem::create_directories("worlds/new/chunks");
    std::filesystem::create_directories("worlds/seeded/chunks");
    std::filesystem::create_directories("worlds/broken");
    // Two files of 23572 bytes are 47144 bytes, listed as 47 KB: a KB is 1000 bytes here, as 1024
    // would give 46.
    write_text("worlds/old/chunks/0_0.chunk", std::string(23572, 'x'));
    write_text("worlds/old/chunks/-1_0.chunk", std::string(23572, 'x'));
    // Neither this name nor the next, with its leading zero, is a chunk file's name, so the count
    // stays at 2.
    write_text("worlds/old/chunks/0_0.chunk.a1B2c3", "a temporary");
    write_text("worlds/old/chunks/01_0.chunk", "no chunk's name");
    write_text("worlds/seeded/world.txt", format_world_file({.name = "seeded", .seed = -42, .format = WORLD_FORMAT}));
    write_text("worlds/broken/world.txt", "nonsense\n");
    write_text("worlds/a_file", "not a world");
    std::vector<std::string> lines;
    for (const WorldSummary& world : list_worlds("worlds")) lines.push_back(world_summary_line(world));
    // Sorted by name, not by order of creation. Without a world file, "new" has no chunks and so
    // no seed yet, while the chunks in "old" give it WORLD_SEED. A damaged world is still listed,
    // with its problem.
    const std::vector<std::string> expected = {
        "broken  world file damaged (it is not a Tarnel world file)  0 chunks, 0 KB",
        "new  no seed yet  0 chunks, 0 KB",
        "old  seed 10172020  2 chunks, 47 KB",
        "seeded  seed -42  0 chunks, 0 KB",
    };
    EXPECT_EQ(lines, expected);
    // A folder that does not exist gives an empty list, not an error.
    EXPECT_TRUE(list_worlds("nowhere").empty());
    // 2450000 bytes are 2.45 MB, shown with one decimal as 2.5, and a single chunk is written
    // without the plural.
    EXPECT_EQ(world_summary_line({.name = "big", .seed = 1, .problem = {}, .chunks = 1, .bytes = 2'450'000}),
              "big  seed 1  1 chunk, 2.5 MB");
}

}  // namespace
