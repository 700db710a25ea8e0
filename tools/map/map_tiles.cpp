// map_tiles.cpp: the pyramid is drawn level by level from the deepest, each level's dirty tiles on
// every thread: a chunk's tile at level 3 draws its four atlas-cell tiles at level 4 and halves them;
// every tile above halves its four children, read back from their files. So memory holds a few tiles
// per thread, whatever the world's size, and a tile whose chunks did not change is never rewritten.
#include "tools/map/map_tiles.h"
#include "core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include <spng.h>

#include "core/terrain.h"
#include "tools/map/map_page.h"
#include "tools/map/output_file.h"
#include "tools/map/png_stream.h"
#include "tools/map/tile_budget.h"
#include "tools/map/tile_manifest.h"

namespace tarnel_map {

namespace {

constexpr int LOWEST_POSSIBLE_LEVEL = -44;
constexpr size_t TILE_BYTES = TILE_PIXELS * TILE_PIXELS * MAP_BYTES_PER_PIXEL;
constexpr const char* MANIFEST_NAME = "tarnel-map.manifest";
constexpr int64_t BIOME_BLOCK_CHUNKS = TILE_PIXELS / CHUNK_SIZE;  // chunks on a side of a level-0 tile

using TilePixels = std::vector<uint8_t>;

struct TileRange {
    int64_t x0, y0, x1, y1;  // tiles, inclusive
    bool holds(Vec2i tile) const { return tile.x >= x0 && tile.x <= x1 && tile.y >= y0 && tile.y <= y1; }
    uint64_t count() const { return static_cast<uint64_t>(x1 - x0 + 1) * static_cast<uint64_t>(y1 - y0 + 1); }
};

// Chunks on a side of a tile at levels up to 3; a level-4 tile is half a chunk.
int64_t chunks_per_tile(int level) { return int64_t{1} << (DEEPEST_LEVEL - 1 - level); }

Vec2i tile_of_chunk(Vec2i chunk, int level) {
    const int64_t c = chunks_per_tile(level);
    return {game::floor_div(chunk.x, c), game::floor_div(chunk.y, c)};
}

TileRange level_range(const ChunkRect& rect, int level) {
    if (level == DEEPEST_LEVEL) return {2 * rect.from.x, 2 * rect.from.y, 2 * rect.to.x + 1, 2 * rect.to.y + 1};
    const Vec2i a = tile_of_chunk(rect.from, level), b = tile_of_chunk(rect.to, level);
    return {a.x, a.y, b.x, b.y};
}

std::string tile_path(const char* layer, int level, Vec2i tile) {
    return std::string(layer) + "/" + std::to_string(level) + "/" + std::to_string(tile.x) + "/" +
           std::to_string(tile.y) + ".png";
}

std::string biome_data_path(Vec2i tile) {
    return "biomes/data/" + std::to_string(tile.x) + "/" + std::to_string(tile.y) + ".js";
}

struct Job {
    const TilesRequest* request;
    const SavedChunks* saved;
    MapCounts* counts;
    const MapReport* report;
    OutputTree tree;
    MapRequest chunks;  // how a chunk is read or generated, at TILE_SIZE pixels a tile
    int lowest = 0;
    std::atomic<uint64_t> tiles_written = 0;
    std::atomic<uint64_t> files_written = 0;
    std::mutex lock;
    std::string failure;
};

bool failed(Job& job) {
    std::lock_guard<std::mutex> held(job.lock);
    return !job.failure.empty();
}

void fail(Job& job, const std::string& what) {
    std::lock_guard<std::mutex> held(job.lock);
    if (job.failure.empty()) job.failure = what;
}

void write_tile(Job& job, int64_t slot, const char* layer, int level, Vec2i tile, const TilePixels& pixels) {
    const std::string relative = tile_path(layer, level, tile);
    const std::string failure = write_tree_file(
        job.tree, slot, relative, png_in_memory(TILE_PIXELS, TILE_PIXELS, pixels.data(), job.request->truecolour));
    if (!failure.empty()) fail(job, "cannot write " + job.request->output + "/" + relative + ": " + failure);
    job.tiles_written.fetch_add(1, std::memory_order_relaxed);
}

// A tile as its file holds it; empty when it cannot be read as one.
std::optional<TilePixels> read_tile(const Job& job, const std::string& relative) {
    const std::optional<std::vector<uint8_t>> file = game::read_whole_file(job.request->output + "/" + relative);
    if (!file) return std::nullopt;
    std::optional<TilePixels> pixels;
    spng_ctx* context = spng_ctx_new(0);
    spng_ihdr header = {};
    size_t size = 0;
    if (context && spng_set_png_buffer(context, file->data(), file->size()) == 0 &&
        spng_get_ihdr(context, &header) == 0 && header.width == TILE_PIXELS && header.height == TILE_PIXELS &&
        spng_decoded_image_size(context, SPNG_FMT_RGB8, &size) == 0 && size == TILE_BYTES) {
        TilePixels decoded(TILE_BYTES);
        if (spng_decode_image(context, decoded.data(), size, SPNG_FMT_RGB8, 0) == 0) pixels = std::move(decoded);
    }
    spng_ctx_free(context);
    return pixels;
}

// A child's 256 x 256 pixels, halved into its quarter of the parent: each pixel the mean of four.
void halve_into(const TilePixels& child, int64_t qx, int64_t qy, TilePixels& parent) {
    const int64_t half = TILE_PIXELS / 2;
    for (int64_t y = 0; y < half; y++) {
        const uint8_t* top = &child[(2 * y) * TILE_PIXELS * 3];
        const uint8_t* bottom = top + TILE_PIXELS * 3;
        uint8_t* out = &parent[((qy * half + y) * TILE_PIXELS + qx * half) * 3];
        for (int64_t x = 0; x < half; x++) {
            for (int c = 0; c < 3; c++) {
                const int sum = top[6 * x + c] + top[6 * x + 3 + c] + bottom[6 * x + c] + bottom[6 * x + 3 + c];
                out[3 * x + c] = static_cast<uint8_t>((sum + 2) / 4);
            }
        }
    }
}

TilePixels draw_terrain_tile(Job& job, int64_t slot, int level, Vec2i tile);
TilePixels draw_biome_tile(Job& job, int64_t slot, int level, Vec2i tile);

// Level 3: one chunk, drawn from its looks into its four level-4 tiles, then halved.
TilePixels draw_chunk_tiles(Job& job, int64_t slot, Vec2i chunk) {
    ChunkLooks looks;
    load_chunk_looks(job.chunks, *job.saved, chunk, looks, *job.counts, *job.report);
    TilePixels parent(TILE_BYTES, 0);
    TilePixels quarter(TILE_BYTES);
    constexpr int64_t TILES_ACROSS = TILE_PIXELS / TILE_SIZE;
    for (int64_t qy = 0; qy < 2; qy++) {
        for (int64_t qx = 0; qx < 2; qx++) {
            for (int64_t row = 0; row < TILE_PIXELS; row++) {
                draw_look_row(looks, TILE_SIZE, job.chunks.atlas, false, qy * TILE_PIXELS + row, qx * TILES_ACROSS,
                              TILES_ACROSS, &quarter[row * TILE_PIXELS * 3]);
            }
            write_tile(job, slot, "tiles", DEEPEST_LEVEL, {2 * chunk.x + qx, 2 * chunk.y + qy}, quarter);
            halve_into(quarter, qx, qy, parent);
        }
    }
    return parent;
}

// Above: the four children halved, each read from its file, or drawn when that cannot be read.
TilePixels draw_from_children(Job& job, int64_t slot, const char* layer, int level, Vec2i tile, const ChunkRect& rect) {
    TilePixels parent(TILE_BYTES, 0);
    const TileRange children = level_range(rect, level + 1);
    for (int64_t qy = 0; qy < 2; qy++) {
        for (int64_t qx = 0; qx < 2; qx++) {
            const Vec2i child = {2 * tile.x + qx, 2 * tile.y + qy};
            if (!children.holds(child)) continue;  // beyond the rectangle: black
            std::optional<TilePixels> pixels = read_tile(job, tile_path(layer, level + 1, child));
            if (!pixels) {
                pixels = std::strcmp(layer, "tiles") == 0 ? draw_terrain_tile(job, slot, level + 1, child)
                                                          : draw_biome_tile(job, slot, level + 1, child);
            }
            halve_into(*pixels, qx, qy, parent);
        }
    }
    return parent;
}

TilePixels draw_terrain_tile(Job& job, int64_t slot, int level, Vec2i tile) {
    TilePixels pixels = level == DEEPEST_LEVEL - 1
                            ? draw_chunk_tiles(job, slot, tile)
                            : draw_from_children(job, slot, "tiles", level, tile, job.request->rect);
    write_tile(job, slot, "tiles", level, tile, pixels);
    return pixels;
}

// The page's read-out of the biome under the pointer: each row of a level-0 tile as runs of a
// letter and a length, rows apart by |. The letter is the biome's row in the catalogue, which the
// page's settings list in the same order (a for id 0); - lies beyond the rectangle.
static_assert(std::tuple_size_v<decltype(game::biome_list)> <= 26, "one lower-case letter a biome");

std::string biome_runs(const std::vector<int32_t>& ids) {
    std::string text;
    for (int64_t y = 0; y < TILE_PIXELS; y++) {
        if (y > 0) text += '|';
        int64_t x = 0;
        while (x < TILE_PIXELS) {
            const int32_t id = ids[y * TILE_PIXELS + x];
            int64_t end = x;
            while (end < TILE_PIXELS && ids[y * TILE_PIXELS + end] == id) end++;
            text += id < 0 ? '-' : static_cast<char>('a' + id);
            text += std::to_string(end - x);
            x = end;
        }
    }
    return text;
}

// Level 0: one pixel a tile, coloured by the biome of its own position.
TilePixels draw_biome_block(Job& job, int64_t slot, Vec2i tile) {
    TilePixels pixels(TILE_BYTES, 0);
    std::vector<int32_t> ids(TILE_PIXELS * TILE_PIXELS, -1);
    int32_t chunk_ids[CHUNK_SIZE * CHUNK_SIZE];
    for (int64_t cy = 0; cy < BIOME_BLOCK_CHUNKS; cy++) {
        for (int64_t cx = 0; cx < BIOME_BLOCK_CHUNKS; cx++) {
            const Vec2i chunk = {tile.x * BIOME_BLOCK_CHUNKS + cx, tile.y * BIOME_BLOCK_CHUNKS + cy};
            if (!in_rect(job.request->rect, chunk)) continue;
            biome_ids_of_chunk(chunk, job.request->seed, chunk_ids);
            for (int64_t y = 0; y < CHUNK_SIZE; y++) {
                for (int64_t x = 0; x < CHUNK_SIZE; x++) {
                    const int32_t id = chunk_ids[y * CHUNK_SIZE + x];
                    const size_t at = (cy * CHUNK_SIZE + y) * TILE_PIXELS + cx * CHUNK_SIZE + x;
                    ids[at] = id;
                    const Color color = game::get_biome_from_id(id).color;
                    pixels[at * 3] = color.r;
                    pixels[at * 3 + 1] = color.g;
                    pixels[at * 3 + 2] = color.b;
                }
            }
        }
    }
    const std::string script = "tarnel_biome_block(" + std::to_string(tile.x) + ", " + std::to_string(tile.y) + ", \"" +
                               biome_runs(ids) + "\");\n";
    const std::string relative = biome_data_path(tile);
    const std::string failure =
        write_tree_file(job.tree, slot, relative, std::vector<uint8_t>(script.begin(), script.end()));
    if (!failure.empty()) fail(job, "cannot write " + job.request->output + "/" + relative + ": " + failure);
    job.files_written.fetch_add(1, std::memory_order_relaxed);
    return pixels;
}

TilePixels draw_biome_tile(Job& job, int64_t slot, int level, Vec2i tile) {
    TilePixels pixels = level == BIOME_LEVEL ? draw_biome_block(job, slot, tile)
                                             : draw_from_children(job, slot, "biomes", level, tile, job.request->rect);
    write_tile(job, slot, "biomes", level, tile, pixels);
    return pixels;
}

// The tiles of a level to draw: every one in range, counted rather than listed so that memory does
// not grow with the world, or those over dirty chunks.
struct TileList {
    bool whole_range = false;
    TileRange range = {};
    std::vector<Vec2i> listed;

    size_t size() const { return whole_range ? range.count() : listed.size(); }
    Vec2i operator[](size_t k) const {
        if (!whole_range) return listed[k];
        const uint64_t across = static_cast<uint64_t>(range.x1 - range.x0 + 1);
        return {range.x0 + static_cast<int64_t>(k % across), range.y0 + static_cast<int64_t>(k / across)};
    }
};

TileList dirty_tiles(const ChunkRect& rect, int level, bool all, const std::unordered_set<Vec2i>& chunks) {
    TileList tiles;
    tiles.range = level_range(rect, level);
    if (all) {
        tiles.whole_range = true;
        return tiles;
    }
    std::unordered_set<Vec2i> seen;
    for (const Vec2i& chunk : chunks) {
        const Vec2i tile = tile_of_chunk(chunk, level);
        if (tiles.range.holds(tile) && seen.insert(tile).second) tiles.listed.push_back(tile);
    }
    // Reading order, for a steady progress and neighbouring files written together.
    std::sort(tiles.listed.begin(), tiles.listed.end(),
              [](Vec2i a, Vec2i b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
    return tiles;
}

template <typename Work>
void on_every_thread(Job& job, size_t count, Work work) {
    std::atomic<size_t> next = 0;
    const auto run = [&](int64_t slot) {
        for (size_t k = next++; k < count && !failed(job); k = next++) work(slot, k);
    };
    std::vector<std::thread> helpers;
    const int64_t threads =
        std::clamp<int64_t>(job.request->threads, 1, static_cast<int64_t>(std::max<size_t>(count, 1)));
    for (int64_t t = 1; t < threads; t++) helpers.emplace_back(run, t);
    run(0);
    for (std::thread& helper : helpers) helper.join();
}

// The number a name of the pyramid gives (a level, a column, a row before its suffix), only in the
// very form the map writes it, so that nothing else in DIR is taken for a tile.
std::optional<int64_t> number_named(std::string_view name, std::string_view suffix) {
    if (!name.ends_with(suffix)) return std::nullopt;
    name.remove_suffix(suffix.size());
    int64_t value = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), value);
    if (error != std::errc() || end != name.data() + name.size() || std::to_string(value) != name) return std::nullopt;
    return value;
}

// Every tile and biome read-out on disk that the new pyramid does not hold, found from the folders'
// listings: the work follows the files there are, never the area that a manifest names, which an
// interrupted or hand-edited one can make far larger than anything ever drawn.
void remove_stale_tiles(Job& job, uint64_t& removed) {
    const int root = open(job.request->output.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) return fail(job, "cannot list " + job.request->output + ": " + game::error_text(errno));
    // One level's folder: its columns, and in each the rows, removed unless the new pyramid has them.
    const auto sweep_level = [&](int at, const std::string& folder, const std::string& shown, int level, int deepest,
                                 const char* suffix) {
        const bool kept_level = level >= job.lowest && level <= deepest;
        const TileRange range = level_range(job.request->rect, std::min(level, DEEPEST_LEVEL));
        game::in_folder(at, folder, [&](int level_fd, const std::vector<std::string>& columns) {
            for (const std::string& column : columns) {
                const std::optional<int64_t> x = number_named(column, "");
                if (!x) continue;
                game::in_folder(level_fd, column, [&](int column_fd, const std::vector<std::string>& rows) {
                    for (const std::string& row : rows) {
                        const std::optional<int64_t> y = number_named(row, suffix);
                        struct stat info;
                        if (!y || (kept_level && range.holds({*x, *y})) ||
                            fstatat(column_fd, row.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(info.st_mode))
                            continue;
                        if (unlinkat(column_fd, row.c_str(), 0) != 0 && errno != ENOENT) {
                            fail(job,
                                 "cannot remove " + shown + "/" + column + "/" + row + ": " + game::error_text(errno));
                        }
                        removed++;
                    }
                });
            }
        });
    };
    for (const auto& [layer, deepest] :
         {std::pair<std::string, int>{"tiles", DEEPEST_LEVEL}, {"biomes", BIOME_LEVEL}}) {
        game::in_folder(root, layer, [&](int layer_fd, const std::vector<std::string>& levels) {
            for (const std::string& name : levels) {
                const std::optional<int64_t> level = number_named(name, "");
                if (!level || *level < LOWEST_POSSIBLE_LEVEL || *level > DEEPEST_LEVEL) continue;
                sweep_level(layer_fd, name, job.request->output + "/" + layer + "/" + name, static_cast<int>(*level),
                            deepest, ".png");
            }
        });
    }
    game::in_folder(root, "biomes", [&](int biomes_fd, const std::vector<std::string>&) {
        sweep_level(biomes_fd, "data", job.request->output + "/biomes/data", BIOME_LEVEL, BIOME_LEVEL, ".js");
    });
    close(root);
}

// How many tiles of a level a run draws, saturated rather than wrapped for a rectangle past counting.
uint64_t tile_count(const ChunkRect& rect, int level, bool all, const std::unordered_set<Vec2i>& chunks) {
    if (!all) return dirty_tiles(rect, level, false, chunks).size();
    const TileRange range = level_range(rect, level);
    const unsigned __int128 count = static_cast<unsigned __int128>(static_cast<__int128>(range.x1) - range.x0 + 1) *
                                    static_cast<unsigned __int128>(static_cast<__int128>(range.y1) - range.y0 + 1);
    return count > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(count);
}

uint64_t plus(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// The files a run writes: each dirty tile of every level (a chunk's level-3 tile with its four level-4
// ones), each level-0 biome tile with its read-out, a folder per column, and the page with Leaflet.
// Nothing at all for a run with nothing to redraw.
TileBudget budget_of(const TilesRequest& request, int lowest, const DirtyChunks& dirty) {
    // The page and Leaflet's files, written again only when their bytes change: by a first run.
    constexpr uint64_t PAGE_FILES = 8;
    uint64_t files = dirty.all ? PAGE_FILES : 0;
    for (int level = DEEPEST_LEVEL - 1; level >= lowest; level--) {
        const uint64_t tiles = tile_count(request.rect, level, dirty.all, dirty.terrain);
        const TileRange range = level_range(request.rect, level);
        // A folder per column, made by a first run; later runs find them there.
        const uint64_t columns = dirty.all ? static_cast<uint64_t>(static_cast<__int128>(range.x1) - range.x0 + 1) : 0;
        files = plus(files, plus(tiles, columns));
        if (level == DEEPEST_LEVEL - 1)
            files = plus(files, plus(tiles > UINT64_MAX / 4 ? UINT64_MAX : 4 * tiles, 2 * columns));
    }
    for (int level = BIOME_LEVEL; level >= lowest; level--) {
        const uint64_t tiles = tile_count(request.rect, level, dirty.all, dirty.biomes);
        files = plus(files, level == BIOME_LEVEL ? plus(tiles, tiles) : tiles);
    }
    const unsigned __int128 bytes = static_cast<unsigned __int128>(files) * TILE_FILE_BYTES;
    return {.files = files, .bytes = bytes > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(bytes)};
}

std::optional<TileManifest> read_manifest(const std::string& path) {
    const std::optional<std::vector<uint8_t>> text = game::read_whole_file(path);
    if (!text) return std::nullopt;
    return parse_manifest(std::string(text->begin(), text->end()));
}

bool same_rect(const ChunkRect& a, const ChunkRect& b) { return a.from == b.from && a.to == b.to; }

// Written only when it would hold something else, so that a rerun rewrites nothing.
void write_if_changed(Job& job, const std::string& relative, const std::vector<uint8_t>& bytes) {
    const std::optional<std::vector<uint8_t>> now = game::read_whole_file(job.request->output + "/" + relative);
    if (now && *now == bytes) return;
    const std::string failure = write_tree_file(job.tree, 0, relative, bytes);
    if (!failure.empty()) fail(job, "cannot write " + job.request->output + "/" + relative + ": " + failure);
    job.files_written++;
}

std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (static_cast<unsigned char>(c) < 0x20) continue;
        out += c;
    }
    return out + "\"";
}

std::string page_settings(const TilesRequest& request, int lowest) {
    std::string biomes = "[";
    for (const game::Biome& biome : game::biome_list) {
        const Color c = biome.color;
        if (biome.id > 0) biomes += ", ";
        biomes += "{\"name\": " + json_string(biome.name) + ", \"color\": [" + std::to_string(c.r) + ", " +
                  std::to_string(c.g) + ", " + std::to_string(c.b) + "]}";
    }
    biomes += "]";
    const ChunkRect& r = request.rect;
    return "{\"from\": [" + std::to_string(r.from.x) + ", " + std::to_string(r.from.y) + "], \"to\": [" +
           std::to_string(r.to.x) + ", " + std::to_string(r.to.y) + "], \"chunk_size\": " + std::to_string(CHUNK_SIZE) +
           ", \"lowest_level\": " + std::to_string(lowest) + ", \"deepest_level\": " + std::to_string(DEEPEST_LEVEL) +
           ", \"biome_level\": " + std::to_string(BIOME_LEVEL) +
           ", \"seed\": " + json_string(std::to_string(request.seed)) + ", \"biomes\": " + biomes + "}";
}

void write_page(Job& job) {
    std::string page = MAP_PAGE;
    const std::string marker = "TARNEL_SETTINGS";
    const size_t at = page.find(marker);
    if (at != std::string::npos) page.replace(at, marker.size(), page_settings(*job.request, job.lowest));
    write_if_changed(job, "index.html", std::vector<uint8_t>(page.begin(), page.end()));
    const std::pair<const char*, const char*> leaflet_files[] = {
        {"leaflet.js", "leaflet/leaflet.js"},
        {"leaflet.css", "leaflet/leaflet.css"},
        {"images/layers.png", "leaflet/images/layers.png"},
        {"images/layers-2x.png", "leaflet/images/layers-2x.png"}};
    for (const auto& [from, to] : leaflet_files) {
        const std::optional<std::vector<uint8_t>> bytes = game::read_whole_file(job.request->leaflet + "/" + from);
        if (!bytes) {
            fail(job, "cannot read Leaflet's " + job.request->leaflet + "/" + from + ": " + game::error_text(errno));
            return;
        }
        write_if_changed(job, to, *bytes);
    }
}

// The drawing alone: the tiles' pixels; a manifest written before tiles had palettes names only this.
std::string pixels_of(const TilesRequest& request) {
    return "seed " + std::to_string(request.seed) + " atlas " + request.atlas_digest + " tile " +
           std::to_string(TILE_PIXELS) + " levels " + std::to_string(DEEPEST_LEVEL) + "/" + std::to_string(BIOME_LEVEL);
}

std::string drawing_of(const TilesRequest& request) {
    return pixels_of(request) + (request.truecolour ? " rgb" : " palette");
}

}  // namespace

int lowest_level(const ChunkRect& rect) {
    int level = DEEPEST_LEVEL - 1;
    while (level > LOWEST_POSSIBLE_LEVEL) {
        const TileRange range = level_range(rect, level);
        if (range.x1 - range.x0 < 2 && range.y1 - range.y0 < 2) break;
        level--;
    }
    // The biomes' own deepest level is always there.
    return std::min(level, BIOME_LEVEL);
}

TilesResult write_tiles(const TilesRequest& request, const SavedChunks& saved, MapCounts& counts,
                        const MapReport& report) {
    TilesResult result;
    Job job;
    job.request = &request;
    job.saved = &saved;
    job.counts = &counts;
    job.report = &report;
    job.chunks = {.from = request.rect.from,
                  .to = request.rect.to,
                  .scale = TILE_SIZE,
                  .world = request.world,
                  .seed = request.seed,
                  .grid = false,
                  .biomes = false,
                  .atlas = request.atlas};
    job.lowest = lowest_level(request.rect);
    const std::string manifest_path = request.output + "/" + MANIFEST_NAME;
    TileManifest now = {
        .drawing = drawing_of(request), .rect = request.rect, .extent = request.rect, .files = {}, .pending = {}};
    for (const auto& [chunk, state] : saved.files) {
        if (in_rect(request.rect, chunk)) now.files[chunk] = state;
    }
    // From the manifest as it stands, before DIR is made or locked: a map that would not fit leaves
    // nothing behind.
    const std::string refusal =
        check_tile_budget(budget_of(request, job.lowest, dirty_chunks(read_manifest(manifest_path), now)),
                          request.output, request.max_bytes);
    if (!refusal.empty()) {
        result.failure = refusal;
        result.refused = true;
        return result;
    }
    const std::string opened = open_output_tree(request.output, std::max<int64_t>(request.threads, 1), job.tree);
    if (!opened.empty()) {
        result.failure = "--tiles " + request.output + ": cannot write it: " + opened;
        return result;
    }
    // Read again under the lock: a run that held it may have just finished.
    const std::optional<TileManifest> old = read_manifest(manifest_path);
    const DirtyChunks dirty = dirty_chunks(old, now);
    result.everything = dirty.all;
    result.new_format = dirty.all && old && !request.truecolour && old->drawing == pixels_of(request);
    const bool anything =
        dirty.all || !dirty.terrain.empty() || !dirty.biomes.empty() || !same_rect(old->rect, now.rect);
    if (anything) {
        // Before any tile changes, the manifest says which chunks are being redrawn and where tiles
        // may lie, so that an interrupted run leaves them to the next. Redrawing everything, it names a
        // drawing that no run has, so that the next redraws everything too.
        const ChunkRect extent = old ? rect_around(old->extent, request.rect) : request.rect;
        TileManifest marked = {
            .drawing = "unfinished", .rect = request.rect, .extent = extent, .files = {}, .pending = {}};
        if (!dirty.all) {
            marked = *old;
            marked.extent = extent;
            for (const Vec2i& chunk : dirty.terrain) marked.pending.insert(chunk);
            for (const Vec2i& chunk : dirty.biomes) marked.pending.insert(chunk);
        }
        const std::string text = manifest_text(marked);
        const std::string failure =
            write_tree_file(job.tree, 0, MANIFEST_NAME, std::vector<uint8_t>(text.begin(), text.end()), true);
        if (!failure.empty()) fail(job, "cannot write " + manifest_path + ": " + failure);
        // Without a manifest, or after a run that moved the rectangle or was cut short, tiles may lie
        // beyond the new pyramid.
        if (!old || !same_rect(old->extent, request.rect)) remove_stale_tiles(job, result.tiles_removed);
        for (int level = DEEPEST_LEVEL - 1; level >= job.lowest && !failed(job); level--) {
            const TileList tiles = dirty_tiles(request.rect, level, dirty.all, dirty.terrain);
            // Level 3 is one chunk a tile: what the progress line counts.
            if (level == DEEPEST_LEVEL - 1) counts.to_draw.store(std::max<size_t>(tiles.size(), 1));
            on_every_thread(job, tiles.size(),
                            [&](int64_t slot, size_t k) { draw_terrain_tile(job, slot, level, tiles[k]); });
        }
        for (int level = BIOME_LEVEL; level >= job.lowest && !failed(job); level--) {
            const TileList tiles = dirty_tiles(request.rect, level, dirty.all, dirty.biomes);
            on_every_thread(job, tiles.size(),
                            [&](int64_t slot, size_t k) { draw_biome_tile(job, slot, level, tiles[k]); });
        }
    }
    if (!failed(job)) write_page(job);
    if (anything && !failed(job)) {
        // The tiles on disk before the manifest that vouches for them.
        syncfs(job.tree.lock_fd);
        const std::string text = manifest_text(now);
        const std::string failure =
            write_tree_file(job.tree, 0, MANIFEST_NAME, std::vector<uint8_t>(text.begin(), text.end()), true);
        if (!failure.empty()) fail(job, "cannot write " + manifest_path + ": " + failure);
        job.files_written++;
    }
    close_output_tree(job.tree);
    result.failure = job.failure;
    result.tiles_written = job.tiles_written.load();
    result.files_written = job.files_written.load();
    return result;
}

}  // namespace tarnel_map
