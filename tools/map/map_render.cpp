// map_render.cpp: the drawing threads take chunks in reading order from one shared counter, each into its
// own square of the image, so they need no lock; a chunk is dropped as soon as it is drawn. A row of
// chunks counts its drawn chunks, which the PNG writer waits on.
#include "tools/map/map_render.h"

#include <sched.h>

#include <cstring>

#include "game/chunk_read.h"
#include "game/terrain.h"
#include "game/world_layout.h"

namespace game {

namespace {

constexpr uint32_t CHANNEL_MAX = 255;

// Where a chunk's top-left pixel lies, and how many bytes a row of the image holds.
struct Placement {
    uint8_t* origin;
    uint64_t stride;
    uint64_t tile_side;  // pixels
};

// Rounded to the nearest, as an 8-bit frame buffer stores a product of normalised channels.
uint8_t scale_channel(uint64_t product, uint64_t divisor) {
    return static_cast<uint8_t>((product + divisor / 2) / divisor);
}

// A chunk's colours at one pixel a tile, row by row: [y][x], as the image lies.
using ChunkColors = uint8_t[CHUNK_SIZE][CHUNK_SIZE][MAP_BYTES_PER_PIXEL];

void put_color(uint8_t* pixel, Color color) {
    pixel[0] = color.r;
    pixel[1] = color.g;
    pixel[2] = color.b;
}

// Each row of colours widened to the scale once, then copied to the scale's rows of the image: at scale 1
// a row of the chunk is one copy.
void draw_colors(const Placement& place, const ChunkColors& colors) {
    const uint64_t side = place.tile_side;
    const uint64_t row_bytes = CHUNK_SIZE * side * MAP_BYTES_PER_PIXEL;
    uint8_t wide[CHUNK_SIZE * TILE_SIZE * MAP_BYTES_PER_PIXEL];
    uint8_t* out = place.origin;
    for (int64_t y = 0; y < CHUNK_SIZE; y++) {
        const uint8_t* row = colors[y][0];
        if (side > 1) {
            for (uint64_t i = 0; i < CHUNK_SIZE * side; i++) {
                std::memcpy(wide + i * MAP_BYTES_PER_PIXEL, colors[y][i / side], MAP_BYTES_PER_PIXEL);
            }
            row = wide;
        }
        for (uint64_t j = 0; j < side; j++, out += place.stride) std::memcpy(out, row, row_bytes);
    }
}

uint8_t* cell_origin(const Placement& place, int64_t x, int64_t y) {
    return place.origin + static_cast<uint64_t>(y) * TILE_SIZE * place.stride +
           static_cast<uint64_t>(x) * TILE_SIZE * MAP_BYTES_PER_PIXEL;
}

// NOTHING is not drawn: the background shows.
void draw_black_cell(const Placement& place, int64_t x, int64_t y) {
    uint8_t* row = cell_origin(place, x, y);
    for (int64_t j = 0; j < TILE_SIZE; j++, row += place.stride) std::memset(row, 0, TILE_SIZE * MAP_BYTES_PER_PIXEL);
}

// raylib multiplies each texel by the tint and blends the result over the black background by its
// alpha. Texture wrapping repeats the atlas, so a cell beyond its edge wraps around, as in the game.
void draw_atlas_cell(const Placement& place, int64_t x, int64_t y, const Tile& tile, const AtlasImage& atlas) {
    int64_t columns[TILE_SIZE], rows[TILE_SIZE];
    const int64_t u0 = floor_mod(floor_mod(tile.atlas_pos.x, atlas.width) * TILE_SIZE, atlas.width);
    const int64_t v0 = floor_mod(floor_mod(tile.atlas_pos.y, atlas.height) * TILE_SIZE, atlas.height);
    for (int64_t k = 0; k < TILE_SIZE; k++) {
        columns[k] = (u0 + k) % atlas.width;
        rows[k] = (v0 + k) % atlas.height;
    }
    const uint64_t divisor = uint64_t{CHANNEL_MAX} * CHANNEL_MAX * CHANNEL_MAX;
    const uint64_t tint_alpha = tile.color.a;
    const uint64_t tint[3] = {tile.color.r * tint_alpha, tile.color.g * tint_alpha, tile.color.b * tint_alpha};
    uint8_t* row = cell_origin(place, x, y);
    for (int64_t j = 0; j < TILE_SIZE; j++, row += place.stride) {
        const uint8_t* texels = atlas.rgba.data() + static_cast<size_t>(rows[j] * atlas.width) * 4;
        for (int64_t i = 0; i < TILE_SIZE; i++) {
            const uint8_t* texel = texels + columns[i] * 4;
            uint8_t* pixel = row + i * MAP_BYTES_PER_PIXEL;
            for (int c = 0; c < 3; c++) pixel[c] = scale_channel(texel[c] * texel[3] * tint[c], divisor);
        }
    }
}

void draw_tiles(const Placement& place, const Chunk& chunk, const AtlasImage* atlas) {
    if (!atlas) {
        ChunkColors colors;
        for (int64_t x = 0; x < CHUNK_SIZE; x++) {
            for (int64_t y = 0; y < CHUNK_SIZE; y++) put_color(colors[y][x], map_tile_color(chunk.tiles[x][y]));
        }
        draw_colors(place, colors);
        return;
    }
    for (int64_t y = 0; y < CHUNK_SIZE; y++) {
        for (int64_t x = 0; x < CHUNK_SIZE; x++) {
            const Tile& tile = chunk.tiles[x][y];
            if (tile.type == NOTHING) {
                draw_black_cell(place, x, y);
            } else {
                draw_atlas_cell(place, x, y, tile, *atlas);
            }
        }
    }
}

void draw_biomes(const Placement& place, Vec2i position, int64_t seed) {
    ChunkColors colors;
    for (int64_t y = 0; y < CHUNK_SIZE; y++) {
        for (int64_t x = 0; x < CHUNK_SIZE; x++) {
            const Vec2i tile = chunk_tile_position(position, x, y);
            put_color(colors[y][x], biome_from_samples(sample_biome(tile, seed)).color);
        }
    }
    draw_colors(place, colors);
}

// Half-way to white: seen over the black of empty ground as over the brightest tint.
void brighten(uint8_t* pixel) {
    for (int c = 0; c < 3; c++) pixel[c] = static_cast<uint8_t>((pixel[c] + CHANNEL_MAX + 1) / 2);
}

// The top row and left column of the chunk's square: every border between two chunks is marked once.
void draw_grid(const Placement& place) {
    const uint64_t side = place.tile_side * CHUNK_SIZE;
    for (uint64_t i = 0; i < side; i++) brighten(place.origin + i * MAP_BYTES_PER_PIXEL);
    for (uint64_t j = 1; j < side; j++) brighten(place.origin + j * place.stride);
}

void draw_map_chunk(const MapRequest& request, const SavedChunks& saved, Vec2i position, MapImage& image,
                    MapCounts& counts, const MapReport& report) {
    const uint64_t stride = image.width * MAP_BYTES_PER_PIXEL;
    const uint64_t side = static_cast<uint64_t>(CHUNK_SIZE * request.scale);
    // Offsets from the top-left chunk, in unsigned arithmetic: they are below the chunk counts.
    const uint64_t column = static_cast<uint64_t>(position.x) - static_cast<uint64_t>(request.from.x);
    const uint64_t row = static_cast<uint64_t>(position.y) - static_cast<uint64_t>(request.from.y);
    const Placement place = {.origin = image.rgb.get() + row * side * stride + column * side * MAP_BYTES_PER_PIXEL,
                             .stride = stride,
                             .tile_side = static_cast<uint64_t>(request.scale)};
    const AtlasImage* atlas = request.scale == TILE_SIZE ? request.atlas : nullptr;
    if (request.biomes) {
        draw_biomes(place, position, request.seed);
    } else if (!may_have_file(saved, position)) {
        draw_tiles(place, generate_chunk(position, request.seed), atlas);
    } else {
        const std::string path = chunk_file_path(request.world, position);
        const ChunkFileRead file = read_chunk_file(path);
        if (file.chunk) {
            draw_tiles(place, *file.chunk, atlas);
            counts.from_files.fetch_add(1, std::memory_order_relaxed);
        } else {
            if (!file.damage.empty()) {
                const char* what = file.kind == UNREADABLE ? "cannot be read" : "is damaged";
                report("chunk file " + path + " " + what + " (" + file.damage +
                       "): drawn as generated, the file left as it is");
                counts.damaged.fetch_add(1, std::memory_order_relaxed);
            }
            draw_tiles(place, generate_chunk(position, request.seed), atlas);
        }
    }
    if (request.grid) draw_grid(place);
    counts.drawn.fetch_add(1, std::memory_order_relaxed);
}

void draw_chunks(MapDrawing& drawing) {
    const MapSize& size = *drawing.size;
    const Vec2i from = drawing.request->from;
    const uint64_t total = size.chunks_x * size.chunks_y;
    for (uint64_t k = drawing.next.fetch_add(1, std::memory_order_relaxed); k < total;
         k = drawing.next.fetch_add(1, std::memory_order_relaxed)) {
        const uint64_t row = k / size.chunks_x;
        const Vec2i position = {static_cast<int64_t>(static_cast<uint64_t>(from.x) + k % size.chunks_x),
                                static_cast<int64_t>(static_cast<uint64_t>(from.y) + row)};
        draw_map_chunk(*drawing.request, drawing.saved, position, *drawing.image, *drawing.counts, *drawing.report);
        // Release: whoever sees the row complete sees its pixels.
        if (drawing.row_drawn[row].fetch_add(1, std::memory_order_release) + 1 == size.chunks_x) {
            drawing.row_drawn[row].notify_all();
        }
    }
}

}  // namespace

MapImage make_map_image(const MapSize& size) {
    return {.width = size.width, .height = size.height, .rgb = std::make_unique_for_overwrite<uint8_t[]>(size.bytes)};
}

void start_map_drawing(const MapRequest& request, const MapSize& size, MapImage& image, int64_t threads,
                       MapCounts& counts, const MapReport& report, MapDrawing& drawing) {
    drawing.request = &request;
    drawing.size = &size;
    drawing.image = &image;
    drawing.counts = &counts;
    drawing.report = &report;
    drawing.saved = request.biomes ? SavedChunks{.listed = true, .positions = {}} : list_saved_chunks(request.world);
    drawing.next = 0;
    drawing.row_drawn = std::make_unique<std::atomic<uint32_t>[]>(size.chunks_y);
    for (int64_t t = 0; t < threads; t++) drawing.threads.emplace_back([&drawing] { draw_chunks(drawing); });
}

void wait_for_chunk_row(MapDrawing& drawing, uint64_t row) {
    std::atomic<uint32_t>& drawn = drawing.row_drawn[row];
    for (uint32_t seen = drawn.load(std::memory_order_acquire); seen < drawing.size->chunks_x;
         seen = drawn.load(std::memory_order_acquire)) {
        drawn.wait(seen, std::memory_order_acquire);
    }
}

void cancel_map_drawing(MapDrawing& drawing) {
    drawing.next.store(drawing.size->chunks_x * drawing.size->chunks_y, std::memory_order_relaxed);
}

void finish_map_drawing(MapDrawing& drawing) {
    for (std::thread& thread : drawing.threads) thread.join();
    drawing.threads.clear();
}

void draw_map(const MapRequest& request, const MapSize& size, MapImage& image, int64_t threads, MapCounts& counts,
              const MapReport& report) {
    MapDrawing drawing;
    start_map_drawing(request, size, image, threads, counts, report, drawing);
    finish_map_drawing(drawing);
}

Color map_tile_color(const Tile& tile) {
    if (tile.type == NOTHING) return {0, 0, 0, CHANNEL_MAX};
    if (tile.color.a == CHANNEL_MAX) return tile.color;
    const uint64_t alpha = tile.color.a;
    return {scale_channel(tile.color.r * alpha, CHANNEL_MAX), scale_channel(tile.color.g * alpha, CHANNEL_MAX),
            scale_channel(tile.color.b * alpha, CHANNEL_MAX), CHANNEL_MAX};
}

int64_t processor_count() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
    const unsigned count = std::thread::hardware_concurrency();
    return count > 0 ? count : 1;
}

}  // namespace game
