// map_tests.cpp: the world map, run as the real tarnel-map in a temporary directory: its pixels against
// the chunks' own tiles, saved and damaged chunk files, a world left exactly as it was, the atlas scale,
// the grid and biome views, bad input, and an interrupted render.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <spng.h>

#include "game/chunk_read.h"
#include "game/chunk_store.h"
#include "game/terrain.h"
#include "game/world_layout.h"
#include "tests/test_dir.h"

using namespace game;
namespace fs = std::filesystem;

extern char** environ;

namespace {

struct MapRun {
    int status = -1;  // the exit status, or -1 when a signal ended it
    std::string out;
    std::string err;
};

std::string read_text(const std::string& path) {
    const Bytes bytes = read_bytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// Starts the real tarnel-map with its output going to files of the test directory.
pid_t start_map(const std::vector<std::string>& arguments) {
    std::vector<std::string> words = {TARNEL_MAP_BINARY};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "run.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "run.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed) ADD_FAILURE() << "cannot start " << TARNEL_MAP_BINARY;
    return failed ? -1 : pid;
}

MapRun finish_map(pid_t pid) {
    MapRun run;
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    run.out = read_text("run.out");
    run.err = read_text("run.err");
    fs::remove("run.out");
    fs::remove("run.err");
    return run;
}

MapRun run_map(const std::vector<std::string>& arguments) { return finish_map(start_map(arguments)); }

struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgb;

    const uint8_t* at(int64_t x, int64_t y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};

Picture read_png(const std::string& path) {
    Picture picture;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        ADD_FAILURE() << "no " << path;
        return picture;
    }
    spng_ctx* context = spng_ctx_new(0);
    spng_set_png_file(context, file);
    spng_ihdr header = {};
    size_t size = 0;
    if (spng_get_ihdr(context, &header) == 0 && spng_decoded_image_size(context, SPNG_FMT_RGB8, &size) == 0) {
        picture.rgb.resize(size);
        if (spng_decode_image(context, picture.rgb.data(), size, SPNG_FMT_RGB8, 0) == 0) {
            picture.width = header.width;
            picture.height = header.height;
        }
    }
    spng_ctx_free(context);
    std::fclose(file);
    if (picture.width == 0) ADD_FAILURE() << path << " is not a PNG";
    return picture;
}

struct Rgb {
    int r, g, b;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

std::ostream& operator<<(std::ostream& out, const Rgb& c) {
    return out << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

Rgb rgb_at(const Picture& picture, int64_t x, int64_t y) {
    const uint8_t* p = picture.at(x, y);
    return {p[0], p[1], p[2]};
}

// What a tile shows at scale 1: nothing is drawn for NOTHING, so the black background shows; every tint
// of the catalogue is opaque.
Rgb tile_rgb(const Tile& tile) {
    if (tile.type == NOTHING) return {0, 0, 0};
    return {tile.color.r, tile.color.g, tile.color.b};
}

// Every pixel of a scale-1 map of the chunks from `from`, each chunk given by chunk_at; names the first
// pixel that differs.
template <typename ChunkAt>
void expect_map_of(const Picture& picture, Vec2i from, int64_t chunks_x, int64_t chunks_y, ChunkAt chunk_at) {
    ASSERT_EQ(picture.width, chunks_x * CHUNK_SIZE);
    ASSERT_EQ(picture.height, chunks_y * CHUNK_SIZE);
    for (int64_t cy = 0; cy < chunks_y; cy++) {
        for (int64_t cx = 0; cx < chunks_x; cx++) {
            const Vec2i position = {from.x + cx, from.y + cy};
            const Chunk chunk = chunk_at(position);
            for (int64_t y = 0; y < CHUNK_SIZE; y++) {
                for (int64_t x = 0; x < CHUNK_SIZE; x++) {
                    const Rgb expected = tile_rgb(chunk.tiles[x][y]);
                    const Rgb actual = rgb_at(picture, cx * CHUNK_SIZE + x, cy * CHUNK_SIZE + y);
                    if (actual != expected) {
                        ADD_FAILURE() << "chunk (" << position.x << ", " << position.y << ") tile [" << x << "][" << y
                                      << "]: " << actual << ", expected " << expected;
                        return;
                    }
                }
            }
        }
    }
}

// The first tree of a chunk, which a test collects.
Vec2i first_tree(const Chunk& chunk) {
    for (int64_t x = 0; x < CHUNK_SIZE; x++) {
        for (int64_t y = 0; y < CHUNK_SIZE; y++) {
            if (chunk.tiles[x][y].interaction == TREE) return {x, y};
        }
    }
    return {-1, -1};
}

// A saved world: chunk (-1, -1) with a tree collected, a short file for chunk (0, 0), a directory where
// the file of chunk (1, -1) would be, and a stray file. Only the game's own writer saves the chunk.
struct SavedWorld {
    Vec2i collected = {};

    SavedWorld() {
        ChunkStore store = open_chunk_store("world");
        fs::create_directories("world/chunks");
        Chunk chunk = generate_chunk({-1, -1}, WORLD_SEED);
        collected = first_tree(chunk);
        chunk.tiles[collected.x][collected.y] = nothing_tile;
        EXPECT_TRUE(store_chunk(store, {-1, -1}, chunk, DURABLE));
        write_bytes("world/chunks/0_0.chunk", Bytes(100, 7));
        fs::create_directory("world/chunks/1_-1.chunk");
        write_bytes("world/notes.txt", Bytes{'h', 'i'});
    }
};

// Everything the map could change in a directory tree: what each entry is, holds, and when it last
// changed (modification and status-change times, to the nanosecond). Access times are left out: reading
// a file may move them, and reading is what the map does.
using Snapshot = std::map<std::string, std::string>;

Snapshot snapshot(const std::string& root) {
    Snapshot entries;
    std::vector<fs::path> paths = {root};
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) paths.push_back(entry.path());
    for (const fs::path& path : paths) {
        struct stat info;
        if (lstat(path.c_str(), &info) != 0) continue;
        std::string record = std::to_string(info.st_mode) + " " + std::to_string(info.st_ino) + " " +
                             std::to_string(info.st_size) + " " + std::to_string(info.st_mtim.tv_sec) + "." +
                             std::to_string(info.st_mtim.tv_nsec) + " " + std::to_string(info.st_ctim.tv_sec) + "." +
                             std::to_string(info.st_ctim.tv_nsec);
        if (S_ISREG(info.st_mode)) {
            const Bytes bytes = read_bytes(path.string());
            record += " " + std::string(bytes.begin(), bytes.end());
        }
        entries[path.string()] = record;
    }
    return entries;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

bool any_line_has(const std::string& text, const std::string& part) {
    for (const std::string& line : lines_of(text)) {
        if (line.find(part) != std::string::npos) return true;
    }
    return false;
}

std::vector<std::string> directory_names(const std::string& directory) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(MapOfSavedWorld, ShowsEveryTileOfFilesAndGeneratedChunksAcrossNegativeCoordinates) {
    TestDir dir;
    SavedWorld saved;
    const MapRun run =
        run_map({"--from", "-2,-1", "--to", "1,0", "-o", "map.png", "--world", "world", "--threads", "3"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Picture picture = read_png("map.png");
    const Chunk collected_chunk = read_chunk_file("world/chunks/-1_-1.chunk").chunk.value();
    expect_map_of(picture, {-2, -1}, 4, 2, [&](Vec2i position) {
        return position == Vec2i{-1, -1} ? collected_chunk : generate_chunk(position, WORLD_SEED);
    });
    // The tree is gone on the map, where generation would put one.
    const Tile& tree = generate_chunk({-1, -1}, WORLD_SEED).tiles[saved.collected.x][saved.collected.y];
    const Rgb shown = rgb_at(picture, CHUNK_SIZE + saved.collected.x, saved.collected.y);
    EXPECT_EQ(shown, (Rgb{0, 0, 0}));
    EXPECT_NE(shown, tile_rgb(tree));
    EXPECT_NE(run.out.find("8 chunks (1 from the world's files, 7 generated, 2 of them in place of damaged files)"),
              std::string::npos)
        << run.out;
}

TEST(MapOfSavedWorld, NamesEachDamagedFileOnceAndLeavesTheWorldByteAndTimeIdentical) {
    TestDir dir;
    SavedWorld saved;
    const Snapshot before = snapshot("world");
    // A little time, so that any write would show in the times.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const MapRun run = run_map({"--from", "-2,-1", "--to", "1,0", "-o", "map.png", "--world", "world"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(snapshot("world"), before);
    const std::vector<std::string> lines = lines_of(run.err);
    ASSERT_EQ(lines.size(), 2u) << run.err;
    EXPECT_TRUE(any_line_has(run.err, "world/chunks/0_0.chunk is damaged (it holds 100 of 23572 bytes)")) << run.err;
    EXPECT_TRUE(any_line_has(run.err, "world/chunks/1_-1.chunk is damaged (it is a directory)")) << run.err;
    for (const std::string& line : lines) EXPECT_NE(line.find("drawn as generated"), std::string::npos) << line;
    EXPECT_EQ(directory_names("."), (std::vector<std::string>{"map.png", "world"}));
}

// Chunk coordinates at the ends of 64 bits: generation wraps there, and so must the map's arithmetic.
TEST(MapOfGeneratedWorld, DrawsChunksAtTheEndsOfTheCoordinateRange) {
    TestDir dir;
    fs::create_directory("empty_world");
    const std::string max = std::to_string(INT64_MAX), min = std::to_string(INT64_MIN);
    const MapRun run = run_map({"--from", std::to_string(INT64_MAX - 1) + "," + min, "--to", max + "," + min, "-o",
                                "far.png", "--world", "empty_world"});
    ASSERT_EQ(run.status, 0) << run.err;
    expect_map_of(read_png("far.png"), {INT64_MAX - 1, INT64_MIN}, 2, 1,
                  [](Vec2i position) { return generate_chunk(position, WORLD_SEED); });
}

TEST(MapOfGeneratedWorld, WithoutTheDefaultWorldGeneratesEveryChunkFromTheGivenSeed) {
    TestDir dir;
    const MapRun run = run_map({"--from", "3,-4", "--to", "3,-4", "-o", "seeded.png", "--seed", "-77"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(any_line_has(run.err, "no world at data/worlds/test_world")) << run.err;
    expect_map_of(read_png("seeded.png"), {3, -4}, 1, 1, [](Vec2i position) { return generate_chunk(position, -77); });
    EXPECT_FALSE(fs::exists("data")) << "the map never makes a world";
}

// A made-up atlas, so that every texel differs and some are transparent; in the game a texel is multiplied
// by the tint and blended over black by its alpha.
void write_test_atlas(const std::string& path, uint32_t width, uint32_t height) {
    std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
    for (uint32_t v = 0; v < height; v++) {
        for (uint32_t u = 0; u < width; u++) {
            uint8_t* texel = &rgba[(static_cast<size_t>(v) * width + u) * 4];
            texel[0] = static_cast<uint8_t>(u * 7 + v);
            texel[1] = static_cast<uint8_t>(255 - v * 5);
            texel[2] = static_cast<uint8_t>(u ^ v);
            texel[3] = (u + v) % 5 == 0 ? 0 : (u * 3 + v) % 7 == 0 ? 128 : 255;
        }
    }
    std::FILE* file = std::fopen(path.c_str(), "wb");
    spng_ctx* context = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_ihdr header = {.width = width,
                        .height = height,
                        .bit_depth = 8,
                        .color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA,
                        .compression_method = 0,
                        .filter_method = 0,
                        .interlace_method = 0};
    spng_set_png_file(context, file);
    spng_set_ihdr(context, &header);
    EXPECT_EQ(spng_encode_image(context, rgba.data(), rgba.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE), 0);
    spng_ctx_free(context);
    std::fclose(file);
}

TEST(MapAtScale16, DrawsEveryTileAsItsTintedAtlasCellOverBlackWrappingCellsBeyondTheAtlas) {
    TestDir dir;
    constexpr uint32_t ATLAS_W = 416, ATLAS_H = 48;
    write_test_atlas("atlas.png", ATLAS_W, ATLAS_H);
    fs::create_directories("world/chunks");
    ChunkStore store = open_chunk_store("world");
    Chunk chunk = generate_chunk({-1, 0}, WORLD_SEED);
    // Cells beyond the atlas on every side, and a half-transparent tint.
    chunk.tiles[0][0] = {{27, -1}, {200, 100, 50, 255}, FOLIAGE, false, NONE};
    chunk.tiles[31][31] = {{-1, 4}, {255, 255, 255, 255}, SOLID, false, NONE};
    chunk.tiles[5][9] = {{2, 1}, {90, 180, 250, 100}, FOLIAGE, false, NONE};
    ASSERT_TRUE(store_chunk(store, {-1, 0}, chunk, DURABLE));
    const MapRun run = run_map({"--from", "-1,0", "--to", "-1,0", "-o", "big.png", "--scale", "16", "--world", "world",
                                "--atlas", "atlas.png"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Picture picture = read_png("big.png");
    ASSERT_EQ(picture.width, 512u);
    ASSERT_EQ(picture.height, 512u);

    std::FILE* file = std::fopen("atlas.png", "rb");
    spng_ctx* context = spng_ctx_new(0);
    spng_set_png_file(context, file);
    std::vector<uint8_t> atlas(ATLAS_W * ATLAS_H * 4);
    ASSERT_EQ(spng_decode_image(context, atlas.data(), atlas.size(), SPNG_FMT_RGBA8, 0), 0);
    spng_ctx_free(context);
    std::fclose(file);

    const auto wrap = [](int64_t value, int64_t size) { return ((value % size) + size) % size; };
    for (int64_t py = 0; py < 512; py++) {
        for (int64_t px = 0; px < 512; px++) {
            const Tile& tile = chunk.tiles[px / 16][py / 16];
            Rgb expected = {0, 0, 0};
            if (tile.type != NOTHING) {
                const int64_t u = wrap(tile.atlas_pos.x * 16 + px % 16, ATLAS_W);
                const int64_t v = wrap(tile.atlas_pos.y * 16 + py % 16, ATLAS_H);
                const uint8_t* t = &atlas[(v * ATLAS_W + u) * 4];
                const double alpha = t[3] / 255.0 * (tile.color.a / 255.0);
                const auto channel = [&](uint8_t texel, uint8_t tint) {
                    return static_cast<int>(texel / 255.0 * (tint / 255.0) * alpha * 255.0 + 0.5);
                };
                expected = {channel(t[0], tile.color.r), channel(t[1], tile.color.g), channel(t[2], tile.color.b)};
            }
            const Rgb actual = rgb_at(picture, px, py);
            ASSERT_EQ(actual, expected) << "pixel (" << px << ", " << py << ") of tile [" << px / 16 << "][" << py / 16
                                        << "]";
        }
    }
}

TEST(MapViews, GridBrightensTheTopRowAndLeftColumnOfEveryChunkAndNothingElse) {
    TestDir dir;
    fs::create_directory("empty_world");
    ASSERT_EQ(
        run_map({"--from", "-1,-1", "--to", "0,0", "-o", "plain.png", "--scale", "2", "--world", "empty_world"}).status,
        0);
    ASSERT_EQ(run_map({"--from", "-1,-1", "--to", "0,0", "-o", "grid.png", "--scale", "2", "--world", "empty_world",
                       "--grid"})
                  .status,
              0);
    const Picture plain = read_png("plain.png"), grid = read_png("grid.png");
    ASSERT_EQ(grid.width, 128u);
    for (int64_t y = 0; y < 128; y++) {
        for (int64_t x = 0; x < 128; x++) {
            const Rgb before = rgb_at(plain, x, y);
            const bool border = x % 64 == 0 || y % 64 == 0;
            const Rgb expected =
                border ? Rgb{(before.r + 256) / 2, (before.g + 256) / 2, (before.b + 256) / 2} : before;
            ASSERT_EQ(rgb_at(grid, x, y), expected) << "pixel (" << x << ", " << y << ")";
        }
    }
}

TEST(MapViews, BiomesColourEachTileByTheBiomeOfItsOwnPosition) {
    TestDir dir;
    fs::create_directory("empty_world");
    // Around the border of a lake, where the tile's own biome and its chunk's differ.
    const MapRun run =
        run_map({"--from", "-2,-3", "--to", "0,-3", "-o", "biomes.png", "--biomes", "--world", "empty_world"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Picture picture = read_png("biomes.png");
    ASSERT_EQ(picture.width, 96u);
    ASSERT_EQ(picture.height, 32u);
    int biomes_seen = 0;
    std::map<int32_t, int> seen;
    for (int64_t y = 0; y < 32; y++) {
        for (int64_t x = 0; x < 96; x++) {
            const Biome biome = get_biome_type({-64 + x, -96 + y}, WORLD_SEED);
            seen[biome.id]++;
            ASSERT_EQ(rgb_at(picture, x, y), (Rgb{biome.color.r, biome.color.g, biome.color.b}))
                << "tile (" << -64 + x << ", " << -96 + y << ")";
        }
    }
    biomes_seen = static_cast<int>(seen.size());
    EXPECT_GE(biomes_seen, 2) << "a rectangle across a biome border";
}

struct BadInput {
    std::vector<std::string> arguments;
    std::string message;  // part of the one line on standard error
};

TEST(MapBadInput, EachCaseGivesOneLineStatus2AndNoFile) {
    TestDir dir;
    fs::create_directories("world/chunks");
    fs::create_directory("a_directory.png");
    write_bytes("not_a_png.png", Bytes{'t', 'e', 'x', 't'});
    write_bytes("plain_file", Bytes{'x'});
    const std::string max = std::to_string(INT64_MAX), min = std::to_string(INT64_MIN);
    const std::vector<std::string> rect = {"--from", "-1,-1", "--to", "0,0"};
    const auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> all = rect;
        all.insert(all.end(), extra.begin(), extra.end());
        return all;
    };
    const BadInput cases[] = {
        {{}, "--from is required"},
        {{"--from", "0,0", "-o", "out.png"}, "--to is required"},
        {{"--from", "0,0", "--to", "0,0"}, "--output is required"},
        {{"--from", "1", "--to", "2,2", "-o", "out.png"},
         "--from: expected chunk coordinates CX,CY such as -3,-2, got \"1\""},
        {{"--from", "1,2,3", "--to", "2,2", "-o", "out.png"}, "--from: expected chunk coordinates"},
        {{"--from", "0,0", "--to", "a,b", "-o", "out.png"},
         "--to: expected chunk coordinates CX,CY such as -3,-2, got \"a,b\""},
        {{"--from", " 1,2", "--to", "2,2", "-o", "out.png"}, "--from: expected chunk coordinates"},
        {{"--from", "99999999999999999999,0", "--to", "0,0", "-o", "out.png"}, "--from: expected chunk coordinates"},
        {{"--from", "0,0", "--to", "-1,5", "-o", "out.png"},
         "--to -1,5 lies left of --from 0,0: --from is the top-left chunk, --to the bottom-right one"},
        {{"--from", "0,0", "--to", "5,-1", "-o", "out.png"}, "--to 5,-1 lies above --from 0,0"},
        {with({"-o", "out.png", "--scale", "0"}), "--scale: expected pixels per tile from 1 to 16, got \"0\""},
        {with({"-o", "out.png", "--scale", "17"}), "--scale: expected pixels per tile from 1 to 16, got \"17\""},
        {with({"-o", "out.png", "--scale", "two"}), "--scale: expected pixels per tile"},
        {with({"-o", "out.png", "--scale", ""}), "--scale: expected pixels per tile"},
        {{"--from", "-100000,-100000", "--to", "100000,100000", "-o", "out.png"},
         "the map would be 6400032 x 6400032 pixels, 111.8 TiB in memory, over the limit of"},
        {{"--from", min + ",0", "--to", max + ",0", "-o", "out.png"},
         "the map would be more than 2^64 x 32 pixels, more than 16 EiB in memory, over the limit of"},
        {{"--from", "0,0", "--to", "10000000,0", "-o", "out.png", "--scale", "16"}, "in memory, over the limit of"},
        {with({"-o", "out.png", "--threads", "0"}),
         "--threads: expected a number of threads from 1 to 1024, got \"0\""},
        {with({"-o", "out.png", "--seed", "1.5"}), "--seed: expected a whole number"},
        {with({"-o", "out.png", "--seed", "9223372036854775808"}), "--seed: expected a whole number"},
        {with({"-o", "out.png", "--bogus"}), "not expected: --bogus"},
        {with({"-o", "out.png", "extra"}), "not expected: extra"},
        {with({"-o", "out.png", "--from", "2,2"}), "--from"},
        {with({"-o", ""}), "-o: expected the name of the PNG to write"},
        {with({"-o", "no_such_directory/out.png"}),
         "-o no_such_directory/out.png: cannot write it: No such file or directory"},
        {with({"-o", "plain_file/out.png"}), "cannot write it: Not a directory"},
        {with({"-o", "a_directory.png"}), "-o a_directory.png: cannot write it: it is a directory"},
        {with({"-o", "world/out.png", "--world", "world"}),
         "lies inside the world directory world, which tarnel-map never writes to"},
        {with({"-o", "world/chunks/out.png", "--world", "world"}), "lies inside the world directory"},
        {with({"-o", "out.png", "--world", "no_world"}), "--world no_world: no such directory"},
        {with({"-o", "out.png", "--scale", "16", "--atlas", "no_atlas.png"}),
         "cannot read the tile atlas no_atlas.png: No such file or directory"},
        {with({"-o", "out.png", "--scale", "16", "--atlas", "not_a_png.png"}),
         "cannot read the tile atlas not_a_png.png: not a PNG"},
    };
    const std::vector<std::string> names_before = directory_names(".");
    const Snapshot world_before = snapshot("world");
    for (const BadInput& bad : cases) {
        std::string command;
        for (const std::string& word : bad.arguments) command += " '" + word + "'";
        SCOPED_TRACE("tarnel-map" + command);
        const MapRun run = run_map(bad.arguments);
        EXPECT_EQ(run.status, 2);
        const std::vector<std::string> lines = lines_of(run.err);
        ASSERT_EQ(lines.size(), 1u) << run.err;
        EXPECT_EQ(lines[0].rfind("tarnel-map: ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(bad.message), std::string::npos) << lines[0];
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(directory_names("."), names_before) << "no output and no temporary";
    }
    EXPECT_EQ(snapshot("world"), world_before);
}

TEST(MapBadInput, HelpPrintsTheUsageAndSucceeds) {
    TestDir dir;
    const MapRun run = run_map({"--help"});
    EXPECT_EQ(run.status, 0);
    for (const char* part : {"--from", "--to", "--scale", "--world", "--seed", "--grid", "--biomes", "--threads",
                             "not swapped", "Exit status"}) {
        EXPECT_NE(run.out.find(part), std::string::npos) << part;
    }
}

TEST(MapInterrupted, LeavesNeitherTheMapNorItsTemporary) {
    TestDir dir;
    fs::create_directory("empty_world");
    write_bytes("old.png", Bytes{'o', 'l', 'd'});
    // Far more chunks than one thread draws before the signal arrives.
    const pid_t pid =
        start_map({"--from", "0,0", "--to", "299,299", "-o", "old.png", "--threads", "1", "--world", "empty_world"});
    ASSERT_GT(pid, 0);
    const auto temporary_exists = [] {
        for (const std::string& name : directory_names(".")) {
            if (name.rfind(".old.png.", 0) == 0) return true;
        }
        return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    while (!temporary_exists() && std::chrono::steady_clock::now() < deadline) {
        ASSERT_EQ(waitpid(pid, &status, WNOHANG), 0) << "ended early: " << read_text("run.err");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(temporary_exists());
    kill(pid, SIGTERM);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    fs::remove("run.out");
    fs::remove("run.err");
    EXPECT_EQ(directory_names("."), (std::vector<std::string>{"empty_world", "old.png"}));
    EXPECT_EQ(read_bytes("old.png"), (Bytes{'o', 'l', 'd'})) << "the previous map stays whole";
}

}  // namespace
