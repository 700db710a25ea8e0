// The game's command line and the worlds it plays: a named world beside test_world, seeded once and
// never again, its chunk files those of its own seed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/chunk_format.h"
#include "core/world_file.h"
#include "front/main.h"
#include "front/options.h"
#include "tests/fake_raylib.h"
#include "tests/reference_terrain.h"
#include "tests/test_dir.h"

using namespace game;

namespace {

// Takes the words by value, so putting the program's name in front changes only this copy. The
// parser gets them as main would: a count that includes the name, and an array that starts with
// it.
ParsedGameOptions parse(std::vector<const char*> words) {
    words.insert(words.begin(), "tarnel");
    return parse_game_options(static_cast<int>(words.size()), words.data());
}

TEST(GameOptions, WhatACommandLineAsksFor) {
    const ParsedGameOptions none = parse({});
    EXPECT_EQ(none.error, "");
    EXPECT_EQ(none.options.world, "test_world");
    // The seed is optional, so a command line without one stays distinct from one that asks for
    // seed 0.
    EXPECT_FALSE(none.options.seed);

    // The value -42 begins with a dash, yet the word after --seed must be read as its number and
    // not as another option.
    const ParsedGameOptions both = parse({"--world", "w", "--seed", "-42"});
    EXPECT_EQ(both.error, "");
    EXPECT_EQ(both.options.world, "w");
    EXPECT_EQ(both.options.seed, -42);
    // The joined form must reach the lowest 64-bit number. Its positive twin, 9223372036854775808,
    // is one above the highest and is refused in the next test.
    const ParsedGameOptions joined = parse({"--world=w", "--seed=-9223372036854775808"});
    EXPECT_EQ(joined.options.world, "w");
    EXPECT_EQ(joined.options.seed, INT64_MIN);
    EXPECT_TRUE(parse({"--worlds"}).options.list_worlds);
    EXPECT_TRUE(parse({"-h"}).options.help);
}

TEST(GameOptions, BadCommandLinesSayWhatIsWrong) {
    const struct {
        std::vector<const char*> words;
        const char* error;
    } cases[] = {
        {{"--world"}, "--world: expected a world's name after it"},
        {{"--seed"}, "--seed: expected a whole number after it"},
        {{"--world", "../x"}, "--world: the name \"../x\" holds a path separator"},
        {{"--world", ".."}, "--world: the name \"..\" starts with a dot"},
        {{"--world="}, "--world: the name \"\" is empty"},
        {{"--seed", "12x"}, "--seed: expected a whole number within 64 bits, got \"12x\""},
        {{"--seed", "9223372036854775808"},
         "--seed: expected a whole number within 64 bits, got \"9223372036854775808\""},
        {{"--worlds=yes"}, "--worlds takes no value"},
        {{"--worlds", "--world", "w"}, "--worlds lists the worlds and plays none: give it alone"},
        {{"--colour"}, "unknown option \"--colour\""},
        {{"w"}, "unknown option \"w\""},
    };
    // The first word labels a failing row, so every row needs at least one word.
    for (const auto& c : cases) EXPECT_EQ(parse(c.words).error, c.error) << c.words[0];
}

// Starts the game on these options with the scripted raylib, for `frames` frames; what it printed.
std::string play(const GameOptions& options, int frames) {
    fake::reset();
    fake::raylib.frames_before_close = frames;
    testing::internal::CaptureStdout();
    // A non-empty failure skips both the loop and shut_down, so a refused start ends here.
    std::string failure = start_up(options);
    if (failure.empty()) {
        game_loop();
        shut_down();
    }
    // The capture is ended on both paths, since googletest allows only one stdout capture at a
    // time. The global world is then emptied so the next play in the same test has to load from
    // disk.
    std::string out = testing::internal::GetCapturedStdout();
    world = {};
    // The failure text is appended to the output, so a test that expects the failure alone also
    // checks that nothing was printed before it.
    return failure.empty() ? out : out + failure;
}

TEST(Worlds, ANamedWorldIsPlayedBesideTestWorldWithItsOwnSeedsChunks) {
    TestDir dir;
    EXPECT_EQ(play({.world = "w", .seed = -42, .list_worlds = false, .help = false}, 2),
              "Data dir: data/worlds/w does not exist\nNew world w with the seed -42\n");
    EXPECT_EQ(read_world_file("data/worlds/w").file->seed, -42);
    const std::filesystem::path chunk = "data/worlds/w/chunks/0_0.chunk";
    ASSERT_TRUE(std::filesystem::exists(chunk));
    const ChunkBytes expected = encode_chunk(generate_chunk_reference({0, 0}, -42));
    EXPECT_EQ(read_bytes(chunk), Bytes(expected.begin(), expected.end()));
    // Without this check, the comparison above would also pass if the seed had no effect on the
    // chunk.
    EXPECT_NE(expected, encode_chunk(generate_chunk_reference({0, 0}, WORLD_SEED))) << "the seed shows in the chunk";

    // Played again, with or without its seed, and test_world beside it as always.
    EXPECT_EQ(play({.world = "w", .seed = std::nullopt, .list_worlds = false, .help = false}, 1), "");
    // Repeating the stored seed is accepted silently; only a different one is refused, as the next
    // test shows.
    EXPECT_EQ(play({.world = "w", .seed = -42, .list_worlds = false, .help = false}, 1), "");
    EXPECT_EQ(play({}, 1), "Data dir: data/worlds/test_world does not exist\n");
    EXPECT_EQ(read_world_file("data/worlds/test_world").file->seed, WORLD_SEED);
}

TEST(Worlds, AWorldIsNeverReseededNorPlayedFromADamagedFile) {
    TestDir dir;
    play({.world = "w", .seed = 7, .list_worlds = false, .help = false}, 1);
    // Kept to compare at the end, after both refused starts.
    const Bytes before = read_bytes("data/worlds/w/chunks/0_0.chunk");
    EXPECT_EQ(play({.world = "w", .seed = 8, .list_worlds = false, .help = false}, 1),
              "World w has the seed 7, not 8: a world keeps its seed; give another --world for a new one");
    // play resets the fake first, so these calls belong to the refused run alone.
    EXPECT_TRUE(fake::raylib.calls.empty()) << "refused before the window";
    // The temporary stream truncates the file and closes it at the end of this statement, so the
    // text is on disk before play reads it.
    std::ofstream("data/worlds/w/world.txt") << "tarnel world\nname w\nformat 1\n";
    EXPECT_EQ(play({.world = "w", .seed = std::nullopt, .list_worlds = false, .help = false}, 1),
              "World file data/worlds/w/world.txt is damaged (it has no seed line): the world is not played, so that "
              "it is never reseeded; mend the file or move the world away");
    EXPECT_EQ(read_bytes("data/worlds/w/chunks/0_0.chunk"), before);
}

TEST(Worlds, ANewWorldWithoutASeedGetsARandomOneAndSaysIt) {
    TestDir dir;
    // The seed can't be known beforehand, so the expected text is built from the one stored in the
    // world file, which ties the printed number to the saved one.
    const std::string out = play({.world = "r", .seed = std::nullopt, .list_worlds = false, .help = false}, 1);
    const WorldFileRead read = read_world_file("data/worlds/r");
    ASSERT_TRUE(read.file);
    EXPECT_EQ(out, "Data dir: data/worlds/r does not exist\nNew world r with the random seed " +
                       std::to_string(read.file->seed) + " (--seed chooses one)\n");
}

}  // namespace
