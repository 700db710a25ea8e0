// map_palette_tests.cpp: the map's pictures and tiles with palettes, decoded with libspng against the
// same runs with --truecolour (RGB, as every picture was before palettes): the same pixels at every scale
// and view, at the fewest bits an index needs; chunk files with colours no kind draws, which make a
// picture RGB; and a tile directory of RGB tiles, redrawn once with palettes and saying so.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "core/store_folder.h"
#include "core/terrain.h"
#include "tests/map_run.h"
#include "tests/test_dir.h"

using namespace game;
namespace fs = std::filesystem;

namespace {

constexpr int COLOUR_RGB = 2, COLOUR_INDEXED = 3;

uint32_t colour_of(int r, int g, int b) {
    return static_cast<uint32_t>(r) | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b) << 16;
}

std::set<uint32_t> colours_of(const Picture& picture) {
    std::set<uint32_t> colours;
    for (size_t i = 0; i < picture.rgb.size(); i += 3)
        colours.insert(colour_of(picture.rgb[i], picture.rgb[i + 1], picture.rgb[i + 2]));
    return colours;
}

// Indexed at the fewest bits: its colours fit the depth and would not fit the one below.
void expect_fewest_bits(const Picture& picture, const std::string& name) {
    EXPECT_EQ(picture.colour_type, COLOUR_INDEXED) << name;
    const size_t count = picture.palette.size();
    EXPECT_LE(count, size_t{1} << picture.bit_depth) << name;
    if (picture.bit_depth > 1) {
        EXPECT_GT(count, size_t{1} << (picture.bit_depth / 2)) << name;
    }
    const std::set<uint32_t> distinct(picture.palette.begin(), picture.palette.end());
    EXPECT_EQ(distinct.size(), count) << name << ": a colour twice in the palette";
}

// A played world: chunks saved as generated, one with its trees collected, around the origin.
void save_played_world() {
    fs::create_directories("world/chunks");
    ChunkStore store = open_folder_store("world");
    for (const Vec2i position : {Vec2i{-1, -1}, Vec2i{0, 0}}) {
        ASSERT_TRUE(store_chunk(store, position, generate_chunk(position, WORLD_SEED), DURABLE));
    }
    Chunk collected = generate_chunk({1, -1}, WORLD_SEED);
    for (auto& column : collected.tiles) {
        for (Tile& tile : column) {
            if (tile.interaction == TREE) tile = nothing_tile;
        }
    }
    ASSERT_TRUE(store_chunk(store, {1, -1}, collected, DURABLE));
}

// Drawn as map.png, so that the runs' lines can be compared, and then renamed to out.
MapRun draw(const std::vector<std::string>& options, const std::string& out, bool truecolour) {
    std::vector<std::string> arguments = {"--from", "-2,-2", "--to", "1,1", "--world", "world", "-o", "map.png"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    if (truecolour) arguments.push_back("--truecolour");
    const MapRun run = run_map(arguments);
    fs::rename("map.png", out);
    return run;
}

// Every scale and view, from files and from the seed, gives the pixels of its RGB picture with fewer
// bytes; the flat scales' palette is the catalogue's colours (with the grid's brightened ones), the
// biomes' the biome table's.
TEST(MapPalette, EveryScaleAndViewHasTheSamePixelsAsItsRGBPictureAtTheFewestBits) {
    TestDir dir;
    save_played_world();
    std::set<uint32_t> kinds, brightened;
    for (const TileKind& kind : tile_kinds) {
        const Color c = kind.tile.type == NOTHING ? Color{0, 0, 0, 255} : kind.tile.color;
        kinds.insert(colour_of(c.r, c.g, c.b));
        brightened.insert(colour_of((c.r + 256) / 2, (c.g + 256) / 2, (c.b + 256) / 2));
    }
    std::set<uint32_t> biomes;
    for (const Biome& biome : biome_list) biomes.insert(colour_of(biome.color.r, biome.color.g, biome.color.b));
    std::set<uint32_t> kinds_and_grid = kinds, biomes_and_grid = biomes;
    kinds_and_grid.insert(brightened.begin(), brightened.end());
    for (const uint32_t c : biomes)
        biomes_and_grid.insert(colour_of((c & 255) / 2 + 128, (c >> 8 & 255) / 2 + 128, (c >> 16) / 2 + 128));
    struct Case {
        const char* name;
        std::vector<std::string> options;
        const std::set<uint32_t>* palette;  // null: the atlas's, not listed here
    };
    const Case cases[] = {
        {"scale 1", {}, &kinds},
        {"scale 1, grid", {"--grid"}, &kinds_and_grid},
        {"scale 2", {"--scale", "2"}, &kinds},
        {"scale 7, grid", {"--scale", "7", "--grid"}, &kinds_and_grid},
        {"scale 15", {"--scale", "15"}, &kinds},
        {"biomes", {"--biomes"}, &biomes},
        {"biomes, grid, scale 3", {"--biomes", "--grid", "--scale", "3"}, &biomes_and_grid},
        {"biomes at 16", {"--biomes", "--scale", "16", "--atlas", TARNEL_ATLAS}, &biomes},
        {"atlas", {"--scale", "16", "--atlas", TARNEL_ATLAS}, nullptr},
        {"atlas, grid", {"--scale", "16", "--grid", "--atlas", TARNEL_ATLAS}, nullptr},
    };
    for (const Case& c : cases) {
        const MapRun indexed = draw(c.options, "indexed.png", false), rgb = draw(c.options, "rgb.png", true);
        ASSERT_EQ(indexed.status, 0) << c.name << ": " << indexed.err;
        ASSERT_EQ(rgb.status, 0) << c.name << ": " << rgb.err;
        const Picture ours = read_png("indexed.png"), theirs = read_png("rgb.png");
        EXPECT_EQ(theirs.colour_type, COLOUR_RGB) << c.name;
        EXPECT_EQ(theirs.bit_depth, 8) << c.name;
        ASSERT_EQ(ours.width, theirs.width) << c.name;
        ASSERT_EQ(ours.height, theirs.height) << c.name;
        EXPECT_TRUE(ours.rgb == theirs.rgb) << c.name << ": the pixels differ";
        expect_fewest_bits(ours, c.name);
        if (c.palette) {
            EXPECT_EQ(std::set<uint32_t>(ours.palette.begin(), ours.palette.end()), *c.palette) << c.name;
        } else {
            const std::set<uint32_t> shown = colours_of(ours);
            EXPECT_GT(shown.size(), 16u) << c.name << ": the atlas's cells hold more than 4 bits' colours";
        }
        EXPECT_LT(fs::file_size("indexed.png"), fs::file_size("rgb.png")) << c.name;
        EXPECT_EQ(indexed.out, rgb.out) << c.name;
    }
}

// A file may hold any tint, which no palette of the catalogue has: that picture is RGB with the same
// pixels, drawn whole a second time; a damaged file in it is still named once, and the count of files
// is that of one drawing.
TEST(MapPalette, AChunkFileOfColoursNoKindDrawsMakesTheWholePictureRGBAndItsLinesComeOnce) {
    TestDir dir;
    save_played_world();
    Chunk tinted = generate_chunk({-2, 1}, WORLD_SEED);
    tinted.tiles[31][31].color = {1, 2, 3, 255};
    ChunkStore store = open_folder_store("world");
    ASSERT_TRUE(store_chunk(store, {-2, 1}, tinted, DURABLE));
    {
        std::FILE* damaged = std::fopen("world/chunks/-2_-2.chunk", "wb");
        ASSERT_NE(damaged, nullptr);
        std::fputs("short", damaged);
        std::fclose(damaged);
    }
    for (const bool truecolour : {false, true}) {
        const MapRun run = draw({"--threads", "3"}, truecolour ? "rgb.png" : "indexed.png", truecolour);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_NE(run.err.find("-2_-2.chunk is damaged"), std::string::npos) << run.err;
        EXPECT_NE(run.out.find("4 from the world's files, 12 generated, 1 of them in place of damaged files"),
                  std::string::npos)
            << run.out;
    }
    const Picture ours = read_png("indexed.png"), theirs = read_png("rgb.png");
    ASSERT_EQ(ours.width, 128u);
    EXPECT_EQ(ours.colour_type, COLOUR_RGB);
    EXPECT_TRUE(ours.rgb == theirs.rgb) << "the pixels differ";
    EXPECT_EQ(rgb_at(ours, 31, 3 * 32 + 31), (Rgb{1, 2, 3}));
}

// Every file under root by relative name, the manifest and the lock left out.
std::vector<std::string> tile_names(const std::string& root) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        const std::string relative = fs::relative(entry.path(), root).string();
        if (entry.is_regular_file() && entry.path().extension() == ".png" && relative.rfind("leaflet", 0) != 0)
            names.push_back(relative);
    }
    std::sort(names.begin(), names.end());
    return names;
}

MapRun run_tiles(const std::string& root, bool truecolour) {
    std::vector<std::string> arguments = {"--tiles", root, "--world", "world", "--atlas", TARNEL_ATLAS};
    if (truecolour) arguments.push_back("--truecolour");
    return run_map(arguments);
}

// Each tile of the zoomable map decodes to its RGB twin's pixels; those of few colours (the biomes', the
// deepest terrain's) are indexed at the fewest bits, the halved ones of many colours stay RGB.
TEST(MapPalette, EachTileHasItsRGBTwinsPixelsIndexedWhenItsColoursFit) {
    TestDir dir;
    save_played_world();
    ASSERT_EQ(run_tiles("indexed", false).status, 0);
    ASSERT_EQ(run_tiles("rgb", true).status, 0);
    const std::vector<std::string> names = tile_names("indexed");
    ASSERT_EQ(names, tile_names("rgb"));
    ASSERT_GT(names.size(), 20u);
    uintmax_t ours_bytes = 0, theirs_bytes = 0;
    size_t indexed = 0;
    for (const std::string& name : names) {
        const Picture ours = read_png("indexed/" + name), theirs = read_png("rgb/" + name);
        ASSERT_TRUE(ours.rgb == theirs.rgb) << name << ": the pixels differ";
        EXPECT_EQ(theirs.colour_type, COLOUR_RGB) << name;
        if (colours_of(ours).size() <= 256) {
            expect_fewest_bits(ours, name);
            indexed++;
        } else {
            EXPECT_EQ(ours.colour_type, COLOUR_RGB) << name;
        }
        ours_bytes += fs::file_size("indexed/" + name);
        theirs_bytes += fs::file_size("rgb/" + name);
    }
    EXPECT_GT(indexed, 0u);
    EXPECT_LT(ours_bytes, theirs_bytes);
}

// A directory whose tiles an earlier run wrote as RGB, before palettes (its manifest names the drawing
// alone): the next run rewrites every tile once, with palettes, and says so in its line; the run after
// it leaves every tile alone.
TEST(MapPalette, TilesOfAnRGBRunAreRewrittenOnceWithPalettesAndTheRunSaysSo) {
    TestDir dir;
    save_played_world();
    ASSERT_EQ(run_tiles("map", true).status, 0);
    const std::string manifest = read_text("map/tarnel-map.manifest");
    const size_t suffix = manifest.find(" rgb\n");
    ASSERT_NE(suffix, std::string::npos) << manifest;
    {
        std::FILE* file = std::fopen("map/tarnel-map.manifest", "wb");
        ASSERT_NE(file, nullptr);
        const std::string before = manifest.substr(0, suffix) + manifest.substr(suffix + 4);
        std::fwrite(before.data(), 1, before.size(), file);
        std::fclose(file);
    }
    const std::vector<std::string> names = tile_names("map");
    const MapRun rewritten = run_tiles("map", false);
    ASSERT_EQ(rewritten.status, 0) << rewritten.err;
    EXPECT_EQ(std::count(rewritten.out.begin(), rewritten.out.end(), '\n'), 1) << rewritten.out;
    EXPECT_NE(rewritten.out.find("every tile drawn again: the earlier run's tiles are RGB, these have palettes"),
              std::string::npos)
        << rewritten.out;
    EXPECT_NE(rewritten.out.find(std::to_string(names.size()) + " tiles written"), std::string::npos) << rewritten.out;
    EXPECT_EQ(read_png("map/tiles/4/0/0.png").colour_type, COLOUR_INDEXED);
    const Snapshot after = snapshot("map");
    const MapRun again = run_tiles("map", false);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find(": 0 tiles written"), std::string::npos) << again.out;
    EXPECT_EQ(again.out.find("drawn again"), std::string::npos) << again.out;
    EXPECT_EQ(snapshot("map"), after);
}

// The CRC-32 of each picture's decoded pixels, as RGB pictures showed them before palettes: a
// generated world around the origin at every flat scale's kind of drawing, the biomes and the atlas.
TEST(MapPalette, ThePixelsAreThoseOfThePicturesBeforePalettes) {
    TestDir dir;
    fs::create_directory("empty_world");
    struct Case {
        const char* name;
        std::vector<std::string> options;
        uLong crc;
    };
    const Case cases[] = {
        {"scale 1", {}, 3836666821},
        {"scale 1, grid", {"--grid"}, 847200203},
        {"scale 5, grid", {"--scale", "5", "--grid"}, 3068541236},
        {"biomes, grid", {"--biomes", "--grid"}, 3736864941},
        {"atlas, grid", {"--scale", "16", "--grid", "--atlas", TARNEL_ATLAS}, 996291401},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {"--from",  "-3,-2",       "--to", "2,1",
                                              "--world", "empty_world", "-o",   "map.png"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const MapRun run = run_map(arguments);
        ASSERT_EQ(run.status, 0) << c.name << ": " << run.err;
        const Picture picture = read_png("map.png");
        EXPECT_EQ(crc32_z(0, picture.rgb.data(), picture.rgb.size()), c.crc) << c.name;
    }
}

}  // namespace
