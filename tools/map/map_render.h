// map_render.h: draws a rectangle of chunks to a PNG on several threads, in bounded memory: the image
// goes in bands of pixel rows, each drawn and compressed on its own thread and written in order, so
// that only a few bands and the looks of a few rows of chunks are ever held. A chunk is read from its
// file in the world when it has a usable one and generated from the seed otherwise; nothing in the
// world is ever written.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "tools/map/atlas_image.h"
#include "tools/map/core_types.h"
#include "tools/map/map_looks.h"
#include "tools/map/map_size.h"
#include "tools/map/map_world.h"
#include "tools/map/png_stream.h"

namespace tarnel_map {

// --- Records ---
struct MapRequest {
    Vec2i from = {};    // top-left chunk
    Vec2i to = {};      // bottom-right chunk, inclusive
    int64_t scale = 1;  // pixels per tile, 1 to TILE_SIZE
    std::string world;  // the world directory; its chunk files lie in chunks/
    int64_t seed = 0;
    bool grid = false;
    bool biomes = false;
    const AtlasImage* atlas = nullptr;  // needed at scale TILE_SIZE
    bool truecolour = false;            // RGB even when a palette holds the map's colours
    // The most compressed bytes the bands drawn ahead of the file may hold; 0: as the memory allows.
    uint64_t held_ahead = 0;
};

// Counted while the threads draw, so that a progress line can read them at any time.
struct MapCounts {
    std::atomic<uint64_t> drawn = 0;
    std::atomic<uint64_t> from_files = 0;
    std::atomic<uint64_t> damaged = 0;  // drawn as generated
    std::atomic<uint64_t> rows_written = 0;
    std::atomic<uint64_t> to_draw = 0;  // the chunks the tiles redraw, once known; 0: every chunk
};

// Called from the drawing threads, one line at a time, for every damaged chunk file.
using MapReport = std::function<void(const std::string& line)>;

// --- Drawing ---
// A chunk's looks: from its file when it has a usable one (counted), else generated; a damaged file
// is reported and left as it is. places: below TILE_SIZE, the palette whose places the looks hold
// instead of colours; false when it lacks one of the chunk's.
bool load_chunk_looks(const MapRequest& request, const SavedChunks& saved, Vec2i position, ChunkLooks& looks,
                      MapCounts& counts, const MapReport& report, const PngPalette* places = nullptr);

// Every chunk of the request as the game would show it, written as a PNG to fd; size must be
// map_size of it and fit (check_map_size). Threads: at least 1, this one among them, each drawing,
// compressing and writing. Empty on success, else why the file could not be written.
std::string render_png(const MapRequest& request, const SavedChunks& saved, const MapSize& size, int64_t threads,
                       int fd, MapCounts& counts, const MapReport& report);

int64_t processor_count();  // the processors this process may run on

}  // namespace tarnel_map
