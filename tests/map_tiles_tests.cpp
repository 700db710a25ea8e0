// map_tiles_tests.cpp: tarnel-map --tiles on a saved world: the deepest tiles against the map drawn at
// 16 pixels a tile, each level above against the halving of its children, the biome tiles and their
// read-out data against the biomes of every tile, the page's files; and the incremental runs, checked
// file by file against a fresh run: nothing changed, chunk files changed, added and removed, the
// rectangle moved, and a run cut short.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <thread>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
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

constexpr int64_t TILE_PX = 256;
constexpr const char* LEAFLET = "/usr/share/javascript/leaflet";

int64_t floor_div_by(int64_t a, int64_t b) { return a >= 0 ? a / b : (a - b + 1) / b; }

std::string tile_file(const std::string& root, const char* layer, int level, int64_t x, int64_t y) {
    return root + "/" + layer + "/" + std::to_string(level) + "/" + std::to_string(x) + "/" + std::to_string(y) +
           ".png";
}

// The tile of a chunk at a level up to 3, where a tile holds 2^(3 - level) chunks on a side.
Vec2i tile_of(Vec2i chunk, int level) {
    const int64_t side = int64_t{1} << (3 - level);
    return {floor_div_by(chunk.x, side), floor_div_by(chunk.y, side)};
}

struct TileWorld {
    ChunkStore store = open_folder_store("world");

    TileWorld() {
        fs::create_directories("world/chunks");
        for (const Vec2i position : {Vec2i{-1, -1}, Vec2i{1, 0}, Vec2i{2, 1}})
            save(generate_chunk(position, WORLD_SEED));
    }

    void save(const Chunk& chunk) { EXPECT_TRUE(store_chunk(store, chunk.position, chunk, DURABLE)); }

    // A chunk as saved with every tree collected, so that its tiles surely differ.
    void collect_trees(Vec2i position) {
        Chunk chunk = generate_chunk(position, WORLD_SEED);
        for (auto& column : chunk.tiles) {
            for (Tile& tile : column) {
                if (tile.interaction == TREE) tile = nothing_tile;
            }
        }
        save(chunk);
    }
};

MapRun run_tiles(const std::string& root, const std::vector<std::string>& more = {}) {
    std::vector<std::string> arguments = {"--tiles", root,         "--world",   "world",
                                          "--atlas", TARNEL_ATLAS, "--threads", "4"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return run_map(arguments);
}

// Every file under root but the manifest, by relative name, with its bytes.
std::map<std::string, std::string> files_of(const std::string& root) {
    std::map<std::string, std::string> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        const std::string relative = fs::relative(entry.path(), root).string();
        if (relative == "tarnel-map.manifest" || relative == ".lock") continue;
        files[relative] = read_text(entry.path().string());
    }
    return files;
}

bool is_directory_record(const std::string& record) { return S_ISDIR(std::stoul(record)); }

// The names whose record differs between two snapshots, or that only one has. files_only: directories
// left out, whose times move when a file in them is replaced.
std::set<std::string> changed_between(const Snapshot& before, const Snapshot& after, const std::string& root,
                                      bool files_only = false) {
    std::set<std::string> changed;
    for (const auto& [path, record] : after) {
        if (files_only && is_directory_record(record)) continue;
        const auto old = before.find(path);
        if (old == before.end() || old->second != record) changed.insert(fs::relative(path, root).string());
    }
    for (const auto& [path, record] : before) {
        if (files_only && is_directory_record(record)) continue;
        if (!after.contains(path)) changed.insert(fs::relative(path, root).string());
    }
    return changed;
}

void expect_same_files(const std::string& root, const std::string& fresh) {
    const std::map<std::string, std::string> ours = files_of(root), theirs = files_of(fresh);
    std::vector<std::string> differ;
    for (const auto& [name, bytes] : theirs) {
        const auto found = ours.find(name);
        if (found == ours.end() || found->second != bytes) differ.push_back(name);
    }
    for (const auto& [name, bytes] : ours) {
        if (!theirs.contains(name)) differ.push_back(name + " (not in a fresh run)");
    }
    EXPECT_TRUE(differ.empty()) << differ.size() << " files differ from a fresh run, the first " << differ[0];
}

TEST(MapTiles, DeepestTilesAreTheAtlasMapAndEveryLevelAboveHalvesItsChildren) {
    TestDir dir;
    TileWorld saved;
    // Without --from and --to: the rectangle of the saved chunks, (-1, -1) to (2, 1).
    const MapRun run = run_tiles("map");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("wrote the map of chunks -1,-1 to 2,1 into map"), std::string::npos) << run.out;
    ASSERT_EQ(run_map({"--from", "-1,-1", "--to", "2,1", "--scale", "16", "--world", "world", "--atlas", TARNEL_ATLAS,
                       "-o", "big.png"})
                  .status,
              0);
    const Picture big = read_png("big.png");
    // Level 4: 512 pixels a chunk, two tiles on its side.
    for (int64_t ty = -2; ty <= 3; ty++) {
        for (int64_t tx = -2; tx <= 5; tx++) {
            const Picture tile = read_png(tile_file("map", "tiles", 4, tx, ty));
            ASSERT_EQ(tile.width, TILE_PX);
            for (int64_t y = 0; y < TILE_PX; y++) {
                for (int64_t x = 0; x < TILE_PX; x++) {
                    ASSERT_EQ(rgb_at(tile, x, y), rgb_at(big, (tx + 2) * TILE_PX + x, (ty + 2) * TILE_PX + y))
                        << "level 4 tile " << tx << ", " << ty << " pixel " << x << ", " << y;
                }
            }
        }
    }
    EXPECT_FALSE(fs::exists(tile_file("map", "tiles", 4, -3, 0))) << "no tile beyond the rectangle";
    // Every level above, down to one of at most 2 x 2 tiles: each pixel the rounded mean of four
    // pixels of its children, black where a child lies beyond the rectangle.
    int level = 3;
    for (;; level--) {
        const Vec2i a = tile_of({-1, -1}, level), b = tile_of({2, 1}, level);
        for (int64_t ty = a.y; ty <= b.y; ty++) {
            for (int64_t tx = a.x; tx <= b.x; tx++) {
                const Picture tile = read_png(tile_file("map", "tiles", level, tx, ty));
                ASSERT_EQ(tile.width, TILE_PX);
                for (int64_t q = 0; q < 4; q++) {
                    const int64_t cx = 2 * tx + q % 2, cy = 2 * ty + q / 2;
                    const std::string child_path = tile_file("map", "tiles", level + 1, cx, cy);
                    const bool child = fs::exists(child_path);
                    const Picture pixels = child ? read_png(child_path) : Picture{};
                    for (int64_t y = 0; y < TILE_PX / 2; y++) {
                        for (int64_t x = 0; x < TILE_PX / 2; x++) {
                            Rgb expected = {0, 0, 0};
                            if (child) {
                                const Rgb p[4] = {rgb_at(pixels, 2 * x, 2 * y), rgb_at(pixels, 2 * x + 1, 2 * y),
                                                  rgb_at(pixels, 2 * x, 2 * y + 1),
                                                  rgb_at(pixels, 2 * x + 1, 2 * y + 1)};
                                expected = {(p[0].r + p[1].r + p[2].r + p[3].r + 2) / 4,
                                            (p[0].g + p[1].g + p[2].g + p[3].g + 2) / 4,
                                            (p[0].b + p[1].b + p[2].b + p[3].b + 2) / 4};
                            }
                            ASSERT_EQ(rgb_at(tile, (q % 2) * 128 + x, (q / 2) * 128 + y), expected)
                                << "level " << level << " tile " << tx << ", " << ty;
                        }
                    }
                }
            }
        }
        if (b.x - a.x < 2 && b.y - a.y < 2 && level <= 0) break;
    }
    EXPECT_FALSE(fs::exists("map/tiles/" + std::to_string(level - 1))) << "no level below the lowest";
    // The page and Leaflet, for use offline.
    const std::string page = read_text("map/index.html");
    EXPECT_NE(page.find("\"from\": [-1, -1], \"to\": [2, 1]"), std::string::npos);
    EXPECT_NE(page.find("\"lowest_level\": " + std::to_string(level)), std::string::npos);
    EXPECT_EQ(read_text("map/leaflet/leaflet.js"), read_text(std::string(LEAFLET) + "/leaflet.js"));
    EXPECT_EQ(read_text("map/leaflet/leaflet.css"), read_text(std::string(LEAFLET) + "/leaflet.css"));
}

TEST(MapTiles, BiomeTilesAndTheirReadOutHoldTheBiomeOfEveryTile) {
    TestDir dir;
    TileWorld saved;
    // Across the level-0 tile border at x = 0 and a lake border.
    ASSERT_EQ(run_tiles("map", {"--from", "-3,-4", "--to", "1,-2"}).status, 0);
    for (const Vec2i block : {Vec2i{-1, -1}, Vec2i{0, -1}}) {
        const Picture tile = read_png(tile_file("map", "biomes", 0, block.x, block.y));
        ASSERT_EQ(tile.width, TILE_PX);
        const std::string data =
            read_text("map/biomes/data/" + std::to_string(block.x) + "/" + std::to_string(block.y) + ".js");
        const size_t open = data.find('"'), close = data.rfind('"');
        ASSERT_NE(open, close) << data.substr(0, 100);
        const std::vector<std::string> rows = [&] {
            std::vector<std::string> split;
            std::string row;
            for (char c : data.substr(open + 1, close - open - 1)) {
                if (c == '|') {
                    split.push_back(row);
                    row.clear();
                } else {
                    row += c;
                }
            }
            split.push_back(row);
            return split;
        }();
        ASSERT_EQ(rows.size(), static_cast<size_t>(TILE_PX));
        std::set<int32_t> seen;
        for (int64_t y = 0; y < TILE_PX; y++) {
            // The runs of the row, widened back to one letter a tile.
            std::string letters;
            for (size_t at = 0; at < rows[y].size();) {
                const char letter = rows[y][at++];
                size_t end = at;
                while (end < rows[y].size() && std::isdigit(static_cast<unsigned char>(rows[y][end]))) end++;
                letters.append(std::stoul(rows[y].substr(at, end - at)), letter);
                at = end;
            }
            ASSERT_EQ(letters.size(), static_cast<size_t>(TILE_PX));
            for (int64_t x = 0; x < TILE_PX; x++) {
                const Vec2i position = {block.x * TILE_PX + x, block.y * TILE_PX + y};
                const bool inside = position.x >= -3 * CHUNK_SIZE && position.x < 2 * CHUNK_SIZE &&
                                    position.y >= -4 * CHUNK_SIZE && position.y < -1 * CHUNK_SIZE;
                if (!inside) {
                    ASSERT_EQ(rgb_at(tile, x, y), (Rgb{0, 0, 0}));
                    ASSERT_EQ(letters[x], '-');
                    continue;
                }
                const Biome biome = get_biome_type(position, WORLD_SEED);
                seen.insert(biome.id);
                ASSERT_EQ(rgb_at(tile, x, y), (Rgb{biome.color.r, biome.color.g, biome.color.b}))
                    << "tile " << position.x << ", " << position.y;
                ASSERT_EQ(letters[x], static_cast<char>('a' + biome.id)) << "tile " << position.x << ", " << position.y;
            }
        }
        EXPECT_GE(seen.size(), block.x == 0 ? 2u : 1u) << "a rectangle across a biome border";
    }
}

TEST(MapTilesIncremental, ARerunWithNothingChangedLeavesTheDirectoryExactlyAsItWas) {
    TestDir dir;
    TileWorld saved;
    ASSERT_EQ(run_tiles("map").status, 0);
    const Snapshot before = snapshot("map");
    const MapRun rerun = run_tiles("map");
    ASSERT_EQ(rerun.status, 0) << rerun.err;
    EXPECT_EQ(changed_between(before, snapshot("map"), "map"), std::set<std::string>{});
    EXPECT_NE(rerun.out.find(": 0 tiles written (0 chunks drawn"), std::string::npos) << rerun.out;
}

// The size limit counts what a run would write: nothing for a rerun with nothing changed; the tiles
// over a changed chunk, refused in one line and status 2 with the directory untouched when too many.
TEST(MapTilesIncremental, TheSizeLimitCountsOnlyWhatARunWouldWrite) {
    TestDir dir;
    TileWorld saved;
    ASSERT_EQ(run_tiles("map").status, 0);
    const Snapshot before = snapshot("map");
    const MapRun unchanged = run_tiles("map", {"--max-bytes", "1"});
    ASSERT_EQ(unchanged.status, 0) << unchanged.err;
    saved.collect_trees({1, 0});
    const MapRun refused = run_tiles("map", {"--max-bytes", "50K"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(lines_of(refused.err),
              std::vector<std::string>{"tarnel-map: --tiles map would write about 8 files, 96.0 KiB, more than "
                                       "--max-bytes 50.0 KiB (tarnel-map --help shows the usage)"});
    EXPECT_EQ(changed_between(before, snapshot("map"), "map"), std::set<std::string>{});
    const MapRun allowed = run_tiles("map", {"--max-bytes", "100K"});
    EXPECT_EQ(allowed.status, 0) << allowed.err;
}

// The tiles over the chunks whose files changed, were added or went, at every level; no other file.
TEST(MapTilesIncremental, ChangedChunkFilesRedrawTheirTilesAtEveryLevelAndNothingElse) {
    TestDir dir;
    TileWorld saved;
    const std::vector<std::string> rect = {"--from", "-2,-2", "--to", "3,1"};
    ASSERT_EQ(run_tiles("map", rect).status, 0);
    const Snapshot before = snapshot("map");
    saved.collect_trees({-1, -1});         // changed
    saved.collect_trees({3, -2});          // new
    fs::remove("world/chunks/1_0.chunk");  // gone
    const MapRun rerun = run_tiles("map", rect);
    ASSERT_EQ(rerun.status, 0) << rerun.err;
    std::set<std::string> expected = {"tarnel-map.manifest"};
    int lowest = 0;
    while (fs::exists("map/tiles/" + std::to_string(lowest - 1))) lowest--;
    for (const Vec2i chunk : {Vec2i{-1, -1}, Vec2i{3, -2}, Vec2i{1, 0}}) {
        for (int64_t q = 0; q < 4; q++) {
            expected.insert(
                fs::relative(tile_file("map", "tiles", 4, 2 * chunk.x + q % 2, 2 * chunk.y + q / 2), "map"));
        }
        for (int level = 3; level >= lowest; level--) {
            const Vec2i tile = tile_of(chunk, level);
            expected.insert(fs::relative(tile_file("map", "tiles", level, tile.x, tile.y), "map"));
        }
    }
    EXPECT_EQ(changed_between(before, snapshot("map"), "map", true), expected);
    ASSERT_EQ(run_tiles("fresh", rect).status, 0);
    expect_same_files("map", "fresh");
}

// The rectangle of the saved chunks grows with the world: the tiles over its old and new edges are
// redrawn and those wholly beyond it removed, as a fresh run would have them.
TEST(MapTilesIncremental, AMovedRectangleGivesWhatAFreshRunGives) {
    TestDir dir;
    TileWorld saved;
    ASSERT_EQ(run_tiles("map").status, 0);
    saved.collect_trees({9, 5});
    fs::remove("world/chunks/-1_-1.chunk");
    const MapRun rerun = run_tiles("map");
    ASSERT_EQ(rerun.status, 0) << rerun.err;
    EXPECT_NE(rerun.out.find("wrote the map of chunks 1,0 to 9,5"), std::string::npos) << rerun.out;
    ASSERT_EQ(run_tiles("fresh").status, 0);
    expect_same_files("map", "fresh");
}

// A run cut short after changing some tiles (here by a directory where one of its tiles goes) leaves
// the chunks it was redrawing marked, and where its tiles may lie, so that the next run puts them
// right, even one that asks for the rectangle and seed of before: whether the cut run redrew the tiles
// over a moved edge or, with another seed, everything.
TEST(MapTilesIncremental, ARunCutShortIsTakenUpByTheNext) {
    for (const char* seed : {"10172020", "77"}) {
        SCOPED_TRACE(std::string("the cut run's seed ") + seed);
        TestDir dir;
        TileWorld saved;
        const std::vector<std::string> before = {"--from", "-1,-1", "--to", "2,1"};
        const std::vector<std::string> moved = {"--from", "0,-1", "--to", "4,1", "--seed", seed};
        ASSERT_EQ(run_tiles("map", before).status, 0);
        fs::create_directories(tile_file("map", "tiles", 3, 4, 0) + "/in_the_way");
        const MapRun cut = run_tiles("map", moved);
        EXPECT_EQ(cut.status, 1);
        EXPECT_TRUE(any_line_has(cut.err, "cannot write map/tiles/3/4/0.png: Is a directory")) << cut.err;
        fs::remove_all(tile_file("map", "tiles", 3, 4, 0));
        ASSERT_EQ(run_tiles("map", before).status, 0);
        ASSERT_EQ(run_tiles("fresh", before).status, 0);
        expect_same_files("map", "fresh");
    }
}

// Killed at whatever point once it has begun changing tiles: the next run gives what a fresh run gives.
TEST(MapTilesIncremental, AKilledRunIsTakenUpByTheNext) {
    TestDir dir;
    TileWorld saved;
    const std::vector<std::string> first = {"--from", "-1,-1", "--to", "2,1"};
    const std::vector<std::string> grown = {"--from", "-3,-3", "--to", "4,3"};
    ASSERT_EQ(run_tiles("map", first).status, 0);
    saved.collect_trees({2, 1});
    std::vector<std::string> arguments = {"--tiles", "map", "--world", "world", "--atlas", TARNEL_ATLAS};
    arguments.insert(arguments.end(), grown.begin(), grown.end());
    arguments.insert(arguments.end(), {"--threads", "1"});
    const pid_t pid = start_map(arguments);
    // Until it has drawn the first chunk of the new edge, or it is done.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!fs::exists(tile_file("map", "tiles", 4, -6, -6)) && std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) != 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kill(pid, SIGKILL);
    finish_map(pid);
    ASSERT_EQ(run_tiles("map", grown).status, 0);
    ASSERT_EQ(run_tiles("fresh", grown).status, 0);
    expect_same_files("map", "fresh");
}

// A run that has not ended within the deadline is killed and reported: so a run that hangs fails the
// test, however busy the machine, instead of holding it up. The deadline is far beyond any small run.
MapRun run_tiles_within(const std::string& root, const std::vector<std::string>& more, std::chrono::seconds deadline) {
    std::vector<std::string> arguments = {"--tiles", root,         "--world",   "world",
                                          "--atlas", TARNEL_ATLAS, "--threads", "4"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    const pid_t pid = start_map(arguments);
    const auto until = std::chrono::steady_clock::now() + deadline;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            ADD_FAILURE() << "tarnel-map --tiles " << root << " still runs after " << deadline.count() << " s";
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    MapRun run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = read_text("run.out");
    run.err = read_text("run.err");
    return run;
}

constexpr std::chrono::seconds SMALL_RUN_DEADLINE{120};

// Killed once it has begun changing tiles, a large run leaves a manifest that names it; a small run
// into the same folder then gives what a fresh one gives, and soon.
TEST(MapTilesIncremental, AnInterruptedRunNeverHoldsUpASmallOneIntoTheSameFolder) {
    TestDir dir;
    TileWorld saved;
    const std::vector<std::string> small = {"--from", "-1,-1", "--to", "2,1"};
    const pid_t pid = start_map({"--tiles", "map", "--world", "world", "--atlas", TARNEL_ATLAS, "--threads", "2",
                                 "--from", "-40,-40", "--to", "39,39"});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (
        !(fs::exists("map/tiles/3") && read_text("map/tarnel-map.manifest").find("unfinished") != std::string::npos) &&
        std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(pid, SIGKILL);
    finish_map(pid);
    ASSERT_NE(read_text("map/tarnel-map.manifest").find("rect -40 -40 39 39"), std::string::npos)
        << "killed before it began";
    const MapRun next = run_tiles_within("map", small, SMALL_RUN_DEADLINE);
    ASSERT_EQ(next.status, 0) << next.err;
    ASSERT_EQ(run_tiles("fresh", small).status, 0);
    expect_same_files("map", "fresh");
}

// Whatever the manifest holds, the run redraws what it cannot trust, removes the tiles beyond its
// rectangle, and ends as a fresh run does.
TEST(MapTilesIncremental, ADamagedManifestIsRebuiltWithoutHoldingUpTheRun) {
    const std::vector<std::string> small = {"--from", "-1,-1", "--to", "2,1"};
    struct Damage {
        const char* what;
        std::function<std::string(const std::string&)> manifest;  // from the one a finished run wrote
        bool trusted = false;  // still names the rectangle it drew, and nothing beyond
    };
    const auto replace_line = [](const std::string& text, const std::string& kind, const std::string& line) {
        const size_t at = text.find("\n" + kind + " ") + 1;
        return text.substr(0, at) + line + text.substr(text.find('\n', at));
    };
    const Damage cases[] = {
        {"left by a run killed over 40,000 x 40,000 chunks",
         [](const std::string&) {
             return std::string(
                 "tarnel-map tiles manifest 1\ndrawing unfinished\nrect -20000 -20000 19999 19999\n"
                 "extent -20000 -20000 19999 19999\nend\n");
         }},
        {"an extent edited out to 2^39 chunks",
         [&](const std::string& text) {
             return replace_line(text, "extent", "extent -549755813888 -549755813888 549755813887 549755813887");
         }},
        {"a rectangle whose corners are swapped",
         [&](const std::string& text) { return replace_line(text, "rect", "rect 2 1 -1 -1"); }},
        {"cut short", [](const std::string& text) { return text.substr(0, text.size() / 2); }},
        {"a pending chunk at the end of the page's range",
         [](const std::string& text) { return text.substr(0, text.size() - 4) + "pending 1099511627775 0\nend\n"; },
         true},
        {"not text at all", [](const std::string&) { return std::string("\x89PNG\r\n\x1a\n\0\0garbage", 18); }},
        {"empty", [](const std::string&) { return std::string(); }},
    };
    for (const Damage& damage : cases) {
        SCOPED_TRACE(damage.what);
        TestDir dir;
        TileWorld saved;
        ASSERT_EQ(run_tiles("map", small).status, 0);
        const std::string written = read_text("map/tarnel-map.manifest");
        const std::string damaged = damage.manifest(written);
        write_bytes("map/tarnel-map.manifest", Bytes(damaged.begin(), damaged.end()));
        // A tile of some earlier, larger map, beyond this rectangle, as only an untrusted manifest allows.
        if (!damage.trusted) {
            fs::create_directories("map/tiles/4/100");
            fs::copy_file(tile_file("map", "tiles", 4, 0, 0), tile_file("map", "tiles", 4, 100, 7));
        }
        saved.collect_trees({1, 0});
        const MapRun next = run_tiles_within("map", small, SMALL_RUN_DEADLINE);
        ASSERT_EQ(next.status, 0) << next.err;
        ASSERT_EQ(run_tiles("fresh", small).status, 0);
        expect_same_files("map", "fresh");
    }
}

// Drawn on many threads at once, every file and folder has the mode the file-creation mask leaves.
TEST(MapTiles, EveryFileOfAManyThreadedRunHasTheModeTheMaskLeaves) {
    TestDir dir;
    TileWorld saved;
    MapSurroundings private_mask;
    private_mask.file_mask = 077;
    const MapRun run = run_map({"--tiles", "map", "--world", "world", "--atlas", TARNEL_ATLAS, "--threads", "15",
                                "--from", "-4,-3", "--to", "3,2"},
                               private_mask);
    ASSERT_EQ(run.status, 0) << run.err;
    size_t files = 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator("map")) {
        struct stat info;
        ASSERT_EQ(lstat(entry.path().c_str(), &info), 0);
        const mode_t expected = S_ISDIR(info.st_mode) ? 0700 : 0600;
        ASSERT_EQ(info.st_mode & 07777, expected) << entry.path();
        files += S_ISREG(info.st_mode);
    }
    EXPECT_GT(files, 200u);
}

// As while another run writes the directory: one line, status 1, and nothing in it touched.
TEST(MapTilesIncremental, ASecondRunIntoTheSameDirectoryStopsAtOnce) {
    TestDir dir;
    TileWorld saved;
    ASSERT_EQ(run_tiles("map").status, 0);
    saved.collect_trees({1, 0});
    const Snapshot before = snapshot("map");
    const int held = open("map/.lock", O_RDWR);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    const MapRun second = run_tiles("map");
    close(held);
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(lines_of(second.err),
              std::vector<std::string>{"tarnel-map: --tiles map: cannot write it: another tarnel-map is writing it"});
    EXPECT_EQ(changed_between(before, snapshot("map"), "map"), std::set<std::string>{});
}

}  // namespace
