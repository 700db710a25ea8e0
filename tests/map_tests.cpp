// map_tests.cpp: the world map, run as the real tarnel-map in a temporary directory: its pixels against
// the chunks' own tiles, saved, damaged and translucent chunk files, a world left exactly as it was, the
// atlas scale, the grid and biome views, maps cut into many bands, the rectangle of the saved chunks, bad
// input, where the atlas is found without --atlas, and the scanlines' checksum.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <fstream>
#include <spng.h>
#include <zlib.h>

#include "core/chunk_read.h"
#include "core/store_folder.h"
#include "core/terrain.h"
#include "core/world_layout.h"
#include "tests/map_run.h"
#include "tests/test_dir.h"
#include "tools/map/adler32.h"
#include "tools/map/atlas_path.h"
#include "tools/map/map_size.h"

using namespace game;
using namespace tarnel_map;
namespace fs = std::filesystem;

namespace {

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
        ChunkStore store = open_folder_store("world");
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

// A chunk file may hold any tint: below the atlas scale a tile shows its tint times its alpha over the
// game's black, rounded, and empty ground shows black whatever its tint. Every tile of the chunk differs,
// so that a pixel written onto its neighbour's place shows, the chunk's last tile included.
TEST(MapOfSavedWorld, TranslucentTintsAndEmptyGroundOfAFileShowBlendedOverBlackAtEveryFlatScale) {
    TestDir dir;
    ChunkStore store = open_folder_store("world");
    fs::create_directories("world/chunks");
    Chunk chunk = generate_chunk({0, 0}, WORLD_SEED);
    const uint8_t alphas[] = {255, 0, 128, 1, 254};
    for (int64_t x = 0; x < CHUNK_SIZE; x++) {
        for (int64_t y = 0; y < CHUNK_SIZE; y++) {
            Tile& tile = chunk.tiles[x][y];
            tile.color = {static_cast<uint8_t>(8 * x + 1), static_cast<uint8_t>(8 * y + 3),
                          static_cast<uint8_t>(255 - 3 * (x + y)), alphas[(x + 2 * y) % 5]};
            tile.type = (x * 5 + y) % 7 == 0 ? NOTHING : FOLIAGE;
        }
    }
    ASSERT_TRUE(store_chunk(store, {0, 0}, chunk, DURABLE));
    for (const int64_t scale : {1, 3}) {
        const MapRun run = run_map(
            {"--from", "0,0", "--to", "0,0", "--scale", std::to_string(scale), "-o", "map.png", "--world", "world"});
        ASSERT_EQ(run.status, 0) << run.err;
        const Picture picture = read_png("map.png");
        ASSERT_EQ(picture.width, static_cast<uint32_t>(CHUNK_SIZE * scale));
        for (int64_t py = 0; py < CHUNK_SIZE * scale; py++) {
            for (int64_t px = 0; px < CHUNK_SIZE * scale; px++) {
                const Tile& tile = chunk.tiles[px / scale][py / scale];
                const auto blend = [&](uint8_t v) {
                    return tile.type == NOTHING ? 0 : static_cast<int>(std::lround(v * tile.color.a / 255.0));
                };
                const Rgb expected = {blend(tile.color.r), blend(tile.color.g), blend(tile.color.b)};
                ASSERT_EQ(rgb_at(picture, px, py), expected) << "scale " << scale << ", pixel " << px << ", " << py;
            }
        }
    }
}

// The checksum of the image's scanlines against zlib's own, for runs that end inside, on and just past
// the points where the sums are reduced, from a fresh start and from a checksum with both sums at their
// largest; all 0xFF bytes are the largest sums there are.
TEST(MapPng, Adler32EqualsZlibsForEveryLengthAndStart) {
    std::vector<uint8_t> noise(70000);
    uint32_t state = 12345;
    for (uint8_t& byte : noise) byte = static_cast<uint8_t>((state = state * 1103515245 + 12345) >> 24);
    const std::vector<uint8_t> full(70000, 0xFF);
    const std::vector<uint8_t>* const inputs[] = {&noise, &full};
    for (const std::vector<uint8_t>* bytes : inputs) {
        for (const size_t length : {size_t{0}, size_t{1}, size_t{31}, size_t{32}, size_t{33}, size_t{5535},
                                    size_t{5536}, size_t{5537}, size_t{5552}, size_t{11104}, size_t{70000}}) {
            for (const uint32_t start : {uint32_t{1}, uint32_t{65520} << 16 | 65520}) {
                EXPECT_EQ(adler32_of(start, bytes->data(), length), adler32_z(start, bytes->data(), length))
                    << length << " bytes of " << (bytes == &full ? "0xFF" : "noise") << " from " << start;
            }
        }
    }
    // Unaligned too: the blocks are loaded wherever the piece begins.
    EXPECT_EQ(adler32_of(1, noise.data() + 3, 1000), adler32_z(1, noise.data() + 3, 1000));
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

TEST(MapOfGeneratedWorld, AWorldThatRecordsItsSeedIsDrawnWithItAndAnotherSeedIsRefused) {
    TestDir dir;
    fs::create_directories("w/chunks");
    std::ofstream("w/world.txt") << "tarnel world\nname w\nseed -42\nformat 1\n";
    const MapRun run = run_map({"--from", "3,-4", "--to", "3,-4", "-o", "w.png", "--world", "w"});
    ASSERT_EQ(run.status, 0) << run.err;
    expect_map_of(read_png("w.png"), {3, -4}, 1, 1, [](Vec2i position) { return generate_chunk(position, -42); });
    EXPECT_EQ(run_map({"--from", "3,-4", "--to", "3,-4", "-o", "same.png", "--world", "w", "--seed", "-42"}).status, 0);

    const MapRun other = run_map({"--from", "3,-4", "--to", "3,-4", "-o", "other.png", "--world", "w", "--seed", "5"});
    EXPECT_EQ(other.status, 2);
    EXPECT_EQ(other.err, "tarnel-map: --seed 5 disagrees with the seed -42 that w/world.txt records (tarnel-map --help "
                         "shows the usage)\n");
    std::ofstream("w/world.txt") << "tarnel world\nname w\n";
    const MapRun damaged = run_map({"--from", "3,-4", "--to", "3,-4", "-o", "damaged.png", "--world", "w"});
    EXPECT_EQ(damaged.status, 1);
    EXPECT_EQ(damaged.err, "tarnel-map: the world file w/world.txt is damaged (it has no seed line): without its seed "
                           "the map would be of another world\n");
    for (const char* png : {"other.png", "damaged.png"}) EXPECT_FALSE(fs::exists(png)) << png;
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

// The CRC-32 of the picture's RGB bytes below, as drawn when every pixel matched raylib's blend worked
// out by hand (texel x tint x alpha over black, rounded).
constexpr uLong PICTURE_CRC = 1194175710;

// How a tile's atlas cell is tinted and blended is checked against a frame the game drew
// (tests/e2e/map_frame.sh). Here, what the game's own atlas and catalogue never show: a cell beyond
// the atlas wraps as the repeating texture does, white opaque tints show the texels as they are, and a
// transparent texel or tint lets the black through; the whole picture is then pinned bit for bit.
TEST(MapAtScale16, DrawsEveryTileAsItsTintedAtlasCellOverBlackWrappingCellsBeyondTheAtlas) {
    TestDir dir;
    constexpr uint32_t ATLAS_W = 416, ATLAS_H = 48;
    write_test_atlas("atlas.png", ATLAS_W, ATLAS_H);
    fs::create_directories("world/chunks");
    ChunkStore store = open_folder_store("world");
    Chunk chunk = generate_chunk({-1, 0}, WORLD_SEED);
    const Color white = {255, 255, 255, 255};
    // Cells beyond the atlas on every side, each beside the cell it wraps to, and a faded tint.
    struct Wrapped {
        Vec2i beyond, within, place;
    };
    const Wrapped wrapped[] = {{{27, -1}, {1, 2}, {0, 0}}, {{-1, 4}, {25, 1}, {30, 30}}, {{-27, -4}, {25, 2}, {20, 3}}};
    for (const Wrapped& cell : wrapped) {
        chunk.tiles[cell.place.x][cell.place.y] = {cell.beyond, white, SOLID, false, NONE};
        chunk.tiles[cell.place.x + 1][cell.place.y] = {cell.within, white, SOLID, false, NONE};
    }
    chunk.tiles[5][9] = {{2, 1}, {90, 180, 250, 100}, FOLIAGE, false, NONE};
    chunk.tiles[6][9] = {{2, 1}, {90, 180, 250, 255}, FOLIAGE, false, NONE};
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
    const auto texel = [&](Vec2i cell, int64_t x, int64_t y) {
        return &atlas[((cell.y * 16 + y) * ATLAS_W + cell.x * 16 + x) * 4];
    };

    for (int64_t y = 0; y < 16; y++) {
        for (int64_t x = 0; x < 16; x++) {
            for (const Wrapped& cell : wrapped) {
                const int64_t px = cell.place.x * 16 + x, py = cell.place.y * 16 + y;
                ASSERT_EQ(rgb_at(picture, px, py), rgb_at(picture, px + 16, py))
                    << "cell " << cell.beyond.x << ", " << cell.beyond.y << " at " << x << ", " << y;
                const uint8_t* t = texel(cell.within, x, y);
                const Rgb shown = rgb_at(picture, px + 16, py);
                const Rgb full = {t[0], t[1], t[2]};
                if (t[3] == 255) {
                    EXPECT_EQ(shown, full) << "texel " << x << ", " << y;
                } else if (t[3] == 0) {
                    EXPECT_EQ(shown, (Rgb{0, 0, 0})) << "texel " << x << ", " << y;
                } else {
                    EXPECT_TRUE(shown.r <= full.r && shown.g < full.g && shown.b <= full.b)
                        << "texel " << x << ", " << y;
                }
            }
            const Rgb faded = rgb_at(picture, 5 * 16 + x, 9 * 16 + y), opaque = rgb_at(picture, 6 * 16 + x, 9 * 16 + y);
            EXPECT_TRUE(faded.r <= opaque.r && faded.g <= opaque.g && faded.b <= opaque.b) << faded << " " << opaque;
            if (opaque.g > 10) {
                EXPECT_LT(faded.g, opaque.g) << "texel " << x << ", " << y;
            }
        }
    }
    for (int64_t py = 0; py < 512; py++) {
        for (int64_t px = 0; px < 512; px++) {
            if (chunk.tiles[px / 16][py / 16].type == NOTHING) {
                ASSERT_EQ(rgb_at(picture, px, py), (Rgb{0, 0, 0})) << px << ", " << py;
            }
        }
    }
    EXPECT_EQ(crc32_z(0, picture.rgb.data(), picture.rgb.size()), PICTURE_CRC);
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

// Wide enough at 16 pixels a tile that a row of chunks is cut into 74 bands, the last of one pixel row:
// the same bytes whatever the threads, and every pixel as each chunk drawn alone.
TEST(MapInBands, AMapOfManyBandsIsTheSameOnAnyThreadsAndEqualsItsChunksDrawnAlone) {
    TestDir dir;
    fs::create_directory("empty_world");
    const std::vector<std::string> common = {"--scale",     "16",      "--grid",    "--world",
                                             "empty_world", "--atlas", TARNEL_ATLAS};
    const auto with = [&](std::vector<std::string> words) {
        words.insert(words.end(), common.begin(), common.end());
        return words;
    };
    ASSERT_EQ(run_map(with({"--from", "-12,-1", "--to", "11,0", "-o", "one.png", "--threads", "1"})).status, 0);
    ASSERT_EQ(run_map(with({"--from", "-12,-1", "--to", "11,0", "-o", "many.png", "--threads", "5"})).status, 0);
    EXPECT_EQ(read_bytes("one.png"), read_bytes("many.png"));
    const Picture whole = read_png("many.png");
    ASSERT_EQ(whole.width, 24u * 512);
    ASSERT_EQ(whole.height, 2u * 512);
    for (int64_t cy = -1; cy <= 0; cy++) {
        for (int64_t cx = -12; cx <= 11; cx++) {
            const std::string at = std::to_string(cx) + "," + std::to_string(cy);
            ASSERT_EQ(run_map(with({"--from", at, "--to", at, "-o", "alone.png"})).status, 0);
            const Picture alone = read_png("alone.png");
            for (int64_t y = 0; y < 512; y++) {
                const uint8_t* row = whole.at((cx + 12) * 512, (cy + 1) * 512 + y);
                ASSERT_TRUE(std::equal(row, row + 512 * 3, alone.at(0, y))) << "chunk " << at << " pixel row " << y;
            }
        }
    }
}

// Slots of looks pass from row to row in turn. A thread held up between taking its row's task and
// its slot must still find the slot waiting for it, not taken by the row one turn later, whose bands
// the writer could never reach: that hung a narrow map on a busy machine.
TEST(MapInBands, ARowTakesItsSlotOnlyFromTheRowOneTurnBeforeOnceItsBandsAreDrawn) {
    MapLayout layout;
    layout.rows_in_flight = 8;
    layout.bands_per_row = 2;
    struct Case {
        int64_t slot_row;
        uint64_t bands_done, row;
        bool may;
    };
    const Case cases[] = {
        {-1, 0, 6, true},    // a first turn
        {-1, 0, 14, false},  // the row one turn before has not been there yet
        {6, 2, 14, true},    // one turn after, its bands drawn
        {6, 1, 14, false},   // one turn after, a band still to draw
        {6, 2, 22, false},   // two turns after: row 14 comes first
        {14, 0, 14, true},   // another group of the row there
    };
    for (const Case& c : cases) {
        EXPECT_EQ(row_may_take_slot(layout, c.slot_row, c.bands_done, c.row), c.may)
            << "slot holding row " << c.slot_row << " with " << c.bands_done << " bands drawn, row " << c.row;
    }
}

// However wide the map and however many threads, a row's bands trail its chunks by fewer rows than the
// slots of looks, so that no row waits on one after it; and the rows between never push a map that
// fits the memory with fewer threads over it.
TEST(MapInBands, TheLayoutKeepsBandsWithinTheSlotsAndTheMemoryOnAnyThreads) {
    for (const int64_t across : {1, 2, 64, 1000, 5000, 7000}) {
        for (const int64_t threads : {1, 4, 15, 1024}) {
            const Vec2i from = {0, 0}, to = {across - 1, 9};
            const MapLayout layout = map_layout(*map_size(from, to, 1), 1, threads);
            EXPECT_GE(layout.band_lag, 1u);
            EXPECT_GT(layout.rows_in_flight, layout.band_lag) << across << " chunks across, " << threads << " threads";
            EXPECT_EQ(check_map_size(from, to, 1, threads), "") << across << " chunks across, " << threads << " threads";
        }
    }
}

// The threads' share of a row decides how far a row's bands trail its chunks and how many rows are in
// flight: a tall narrow map on many threads has its bands many rows behind, a wide one its bands one row
// behind, and both reuse every row of looks several times; far more threads than processors take
// tasks of rows that others have long finished. Each gives the one thread's bytes.
TEST(MapInBands, BandsFarBehindOrJustBehindTheirChunksGiveTheSameBytes) {
    TestDir dir;
    fs::create_directory("empty_world");
    struct Case {
        const char *from, *to, *threads;
    };
    for (const Case& c : {Case{"0,-20", "1,19", "15"}, Case{"0,-20", "1,19", "4"}, Case{"-32,0", "31,5", "2"},
                          Case{"-16,-60", "15,59", "1024"}}) {
        const std::vector<std::string> rect = {"--from", c.from, "--to", c.to, "--world", "empty_world"};
        std::vector<std::string> one = rect, many = rect;
        one.insert(one.end(), {"-o", "one.png", "--threads", "1"});
        many.insert(many.end(), {"-o", "many.png", "--threads", c.threads});
        ASSERT_EQ(run_map(one).status, 0);
        ASSERT_EQ(run_map(many).status, 0);
        EXPECT_EQ(read_bytes("one.png"), read_bytes("many.png")) << c.from << " to " << c.to << " on " << c.threads;
    }
}

// Without --from and --to: the smallest rectangle that holds every saved chunk.
TEST(MapOfSavedWorld, WithoutARectangleDrawsTheSavedChunksRectangle) {
    TestDir dir;
    ChunkStore store = open_folder_store("world");
    fs::create_directories("world/chunks");
    for (const Vec2i position : {Vec2i{-3, 2}, Vec2i{4, -1}, Vec2i{0, 5}}) {
        ASSERT_TRUE(store_chunk(store, position, generate_chunk(position, WORLD_SEED), DURABLE));
    }
    const MapRun run = run_map({"-o", "explored.png", "--world", "world"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("wrote explored.png, 256 x 224 pixels, 56 chunks (3 from the world's files, 53 generated)"),
              std::string::npos)
        << run.out;
    expect_map_of(read_png("explored.png"), {-3, -1}, 8, 7,
                  [](Vec2i position) { return generate_chunk(position, WORLD_SEED); });
    // The biomes of the same rectangle.
    const MapRun biomes = run_map({"-o", "biomes.png", "--world", "world", "--biomes"});
    ASSERT_EQ(biomes.status, 0) << biomes.err;
    EXPECT_TRUE(any_line_has(biomes.out, "wrote biomes.png, 256 x 224 pixels, 56 chunks")) << biomes.out;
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
        {{}, "-o FILE.png or --tiles DIR is required"},
        {{"--from", "0,0", "-o", "out.png"}, "--from 0,0 needs --to as well"},
        {{"--to", "0,0", "-o", "out.png"}, "--to 0,0 needs --from as well"},
        {{"--from", "0,0", "--to", "0,0"}, "-o FILE.png or --tiles DIR is required"},
        {{"--from", "--to", "1,1", "-o", "out.png"},
         "--from: expected chunk coordinates CX,CY after it, got the option --to"},
        {{"--from", "0,0", "--to", "1,1", "-o"}, "-o: expected the name of the PNG to write after it, got nothing"},
        {with({"-o", "out.png", "--tiles", "tiles"}), "-o and --tiles: give one of them, not both"},
        {{"-o", "out.png", "--world", "world"},
         "no chunk is saved in world to take the rectangle from: name it with --from and --to"},
        {with({"--tiles", "tiles", "--leaflet", "no_leaflet", "--atlas", TARNEL_ATLAS}),
         "--leaflet no_leaflet: no such directory"},
        {with({"--tiles", "world/tiles", "--world", "world"}), "and the world directory world overlap"},
        {with({"--tiles", "tiles", "--grid"}), "--grid is for the PNG (-o)"},
        {with({"--tiles", "tiles", "--scale", "4"}), "--scale is for the PNG (-o)"},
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
         "the map would be 6400032 x 6400032 pixels, 200001 chunks wide: the rows of chunks it draws at once take "},
        {{"--from", "-100000,0", "--to", "100000,0", "-o", "out.png"}, "bytes, over the limit of 268,435,456 bytes"},
        {{"--from", min + ",0", "--to", max + ",0", "-o", "out.png"},
         "the map would be more than 2^64 x 32 pixels, over the 2147483647 pixels a PNG allows on a side"},
        {{"--from", "0,0", "--to", "10000000,0", "-o", "out.png", "--scale", "16"},
         "the map would be 5120000512 x 512 pixels, over the 2147483647 pixels"},
        {with({"-o", "out.png", "--threads", "0"}),
         "--threads: expected a number of threads from 1 to 1024, got \"0\""},
        {with({"-o", "out.png", "--seed", "1.5"}), "--seed: expected a whole number"},
        {with({"-o", "out.png", "--seed", "9223372036854775808"}), "--seed: expected a whole number"},
        {with({"-o", "out.png", "--bogus"}), "not expected: --bogus"},
        {with({"-o", "out.png", "extra"}), "not expected: extra"},
        {with({"-o", "out.png", "--from", "2,2"}), "--from"},
        {with({"-o", ""}), "-o: expected the name of the PNG to write"},
        {with({"-o", "world/out.png", "--world", "world"}),
         "lies inside the world directory world, which tarnel-map never writes to"},
        {with({"-o", "world/chunks/out.png", "--world", "world"}), "lies inside the world directory"},
        {with({"-o", "out.png", "--world", "no_world"}), "--world no_world: no such directory"},
        {with({"-o", "out.png", "--scale", "16", "--atlas", "no_atlas.png"}),
         "cannot read the tile atlas no_atlas.png: No such file or directory"},
        {with({"-o", "out.png", "--scale", "16", "--atlas", "not_a_png.png"}),
         "cannot read the tile atlas not_a_png.png: not a PNG"},
        {with({"-o", "out.png", "--max-bytes", "1G"}), "--max-bytes is for the tiles (--tiles DIR), not the PNG"},
        {with({"--tiles", "tiles", "--max-bytes", "0"}), "--max-bytes: expected a number of bytes such as 500M"},
        {with({"--tiles", "tiles", "--max-bytes", "2X"}), "--max-bytes: expected a number of bytes"},
        {with({"--tiles", "tiles", "--max-bytes", "99999999999T"}), "--max-bytes: expected a number of bytes"},
        // Estimated before DIR is made: 40,000 x 40,000 chunks fit on no disk.
        {{"--from", "-20000,-20000", "--to", "19999,19999", "--tiles", "tiles", "--atlas", TARNEL_ATLAS},
         "--tiles tiles would write about 8,591,833,002 files, 96.0 TiB, more "},
        {with({"--tiles", "tiles", "--atlas", TARNEL_ATLAS, "--max-bytes", "100K"}),
         "--tiles tiles would write about 60 files, 720.0 KiB, more than --max-bytes 100.0 KiB"},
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

// Every figure of the memory message in bytes, to the last one: no two sizes can round to one text.
TEST(MapBadInput, TheMemoryMessageGivesExactFigures) {
    TestDir dir;
    const MapRun run = run_map({"--from", "-20000,0", "--to", "20000,0", "-o", "out.png", "--seed", "1"});
    EXPECT_EQ(run.status, 2);
    const std::regex exact(
        "take [1-9][0-9]{0,2}(,[0-9]{3})+ bytes and the program 33,554,432 bytes, over the limit of 268,435,456 bytes");
    EXPECT_TRUE(std::regex_search(run.err, exact)) << run.err;
}

// The input is right but the output cannot be written: status 1, as the usage says, and no file.
TEST(MapUnwritableOutput, EachCaseGivesOneLineStatus1AndNoFile) {
    TestDir dir;
    fs::create_directory("a_directory.png");
    write_bytes("plain_file", Bytes{'x'});
    const BadInput cases[] = {
        {{"-o", "no_such_directory/out.png"},
         "-o no_such_directory/out.png: cannot write it: No such file or directory"},
        {{"-o", "plain_file/out.png"}, "-o plain_file/out.png: cannot write it: Not a directory"},
        {{"-o", "a_directory.png"}, "-o a_directory.png: cannot write it: it is a directory"},
        {{"--tiles", "plain_file/tiles", "--atlas", TARNEL_ATLAS},
         "--tiles plain_file/tiles: cannot write it: Not a directory"},
    };
    const std::vector<std::string> names_before = directory_names(".");
    for (const BadInput& bad : cases) {
        std::vector<std::string> arguments = {"--from", "0,0", "--to", "0,0", "--seed", "5"};
        arguments.insert(arguments.end(), bad.arguments.begin(), bad.arguments.end());
        SCOPED_TRACE(bad.message);
        const MapRun run = run_map(arguments);
        EXPECT_EQ(run.status, 1);
        const std::vector<std::string> lines = lines_of(run.err);
        ASSERT_EQ(lines.size(), 1u) << run.err;
        EXPECT_EQ(lines[0], "tarnel-map: " + bad.message);
        EXPECT_EQ(directory_names("."), names_before) << "no output and no temporary";
    }
}

TEST(MapBadInput, HelpPrintsTheUsageAndSucceeds) {
    TestDir dir;
    const MapRun run = run_map({"--help"});
    EXPECT_EQ(run.status, 0);
    for (const char* part : {"--from", "--to", "--tiles", "--leaflet", "--scale", "--world", "--seed", "--grid",
                             "--biomes", "--threads", "not swapped", "Exit status", "of the saved chunks"}) {
        EXPECT_NE(run.out.find(part), std::string::npos) << part;
    }
}

// Without --atlas: the working directory's atlas, as the game started there reads it, else the one
// installed with the program, found from the program's directory in the installed layout.
TEST(MapAtlasPath, TakesTheWorkingDirectorysAtlasElseTheOneInstalledWithTheProgram) {
    TestDir dir;
    const std::string tree = (dir.path / "installed tree").string();
    const std::string program = tree + "/games/tarnel-map";
    const std::string installed = tree + "/share/games/tarnel/tiles.png";
    fs::create_directories(tree + "/games");
    EXPECT_EQ(default_atlas_path(program), "assets/tiles.png") << "nothing installed: the name for the error";
    fs::create_directories(tree + "/share/games/tarnel");
    write_bytes(installed, Bytes{1});
    EXPECT_EQ(default_atlas_path(program), installed);
    EXPECT_EQ(default_atlas_path(""), "assets/tiles.png") << "the program's path unknown";
    EXPECT_EQ(default_atlas_path(tree + "/lib/games/tarnel/tarnel-map"), "assets/tiles.png") << "another layout";
    fs::create_directories("assets/tiles.png");
    EXPECT_EQ(default_atlas_path(program), installed) << "a directory is no atlas";
    fs::remove("assets/tiles.png");
    fs::create_symlink("no_such_atlas.png", "assets/tiles.png");
    EXPECT_EQ(default_atlas_path(program), installed) << "a dangling link, as a moved installation leaves";
    fs::remove("assets/tiles.png");
    write_bytes("assets/tiles.png", Bytes{2});
    EXPECT_EQ(default_atlas_path(program), "assets/tiles.png");
}

}  // namespace
