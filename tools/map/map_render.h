// map_render.h: draws a rectangle of chunks into an image in memory, on several threads. A chunk is read
// from its file in the world when it has a usable one and generated from the seed otherwise; nothing in
// the world is ever written.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "game/chunk.h"
#include "game/math.h"
#include "tools/map/atlas_image.h"
#include "tools/map/map_size.h"
#include "tools/map/map_world.h"

namespace game {

// --- Records ---
struct MapImage {
    uint64_t width = 0;
    uint64_t height = 0;
    std::unique_ptr<uint8_t[]> rgb;  // row by row, MAP_BYTES_PER_PIXEL bytes a pixel
};

struct MapRequest {
    Vec2i from = {};    // top-left chunk
    Vec2i to = {};      // bottom-right chunk, inclusive
    int64_t scale = 1;  // pixels per tile, 1 to TILE_SIZE
    std::string world;  // the world directory; its chunk files lie in chunks/
    int64_t seed = 0;
    bool grid = false;
    bool biomes = false;
    const AtlasImage* atlas = nullptr;  // needed at scale TILE_SIZE
};

// Counted while the threads draw, so that a progress line can read them at any time.
struct MapCounts {
    std::atomic<uint64_t> drawn = 0;
    std::atomic<uint64_t> from_files = 0;
    std::atomic<uint64_t> damaged = 0;  // drawn as generated
};

// Called from the drawing threads, one line at a time, for every damaged chunk file.
using MapReport = std::function<void(const std::string& line)>;

// A drawing under way: its threads take chunks in reading order and count each row of chunks as it
// completes, so that the PNG can be written behind them. The threads refer to this record and to what it
// was started with, so all of it stays in place until finish_map_drawing.
struct MapDrawing {
    const MapRequest* request = nullptr;
    const MapSize* size = nullptr;
    MapImage* image = nullptr;
    MapCounts* counts = nullptr;
    const MapReport* report = nullptr;
    SavedChunks saved;
    std::atomic<uint64_t> next = 0;                      // the next chunk to begin, in reading order
    std::unique_ptr<std::atomic<uint32_t>[]> row_drawn;  // chunks drawn in each row of chunks
    std::vector<std::thread> threads;
};

// --- Drawing ---
// Its pixels are left as they are: memory is taken only as the chunks are drawn into it.
MapImage make_map_image(const MapSize& size);
// Every chunk of the request, each as the game would show it; size must be map_size of it, at most
// PNG_MAX_SIDE pixels wide. Threads: at least 1. The world's chunk directory is listed first.
void start_map_drawing(const MapRequest& request, const MapSize& size, MapImage& image, int64_t threads,
                       MapCounts& counts, const MapReport& report, MapDrawing& drawing);
void wait_for_chunk_row(MapDrawing& drawing, uint64_t row);  // until every chunk of that row is drawn
void cancel_map_drawing(MapDrawing& drawing);                // no chunk is begun after it
void finish_map_drawing(MapDrawing& drawing);                // once every thread has ended
// All of it, from start to finish.
void draw_map(const MapRequest& request, const MapSize& size, MapImage& image, int64_t threads, MapCounts& counts,
              const MapReport& report);
// The colour a tile shows at a scale below TILE_SIZE: its tint over the game's black, or black.
Color map_tile_color(const Tile& tile);

int64_t processor_count();  // the processors this process may run on

}  // namespace game
