// map_size.h: how large the picture of a rectangle of chunks is, how it is cut into bands, and whether
// it can be drawn within the map's memory and written as a PNG. Checked before anything is drawn, so
// that a map too large fails at once and leaves no file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tools/map/core_types.h"

namespace tarnel_map {

// RGB, one byte per channel: the map is drawn over the game's black background, so it needs no alpha.
constexpr uint64_t MAP_BYTES_PER_PIXEL = 3;
// PNG stores widths and heights in 31 bits.
constexpr uint64_t PNG_MAX_SIDE = 0x7FFFFFFF;
// What a map may take, whatever its size; the bands in flight get a quarter of it.
constexpr uint64_t MAP_MEMORY_LIMIT = uint64_t{256} << 20;
// Of which the program itself, its threads and their chunks being generated take at most this.
constexpr uint64_t PROGRAM_BYTES = uint64_t{32} << 20;
// A band holds about this many bytes of pixels, so that each thread's piece of work is large enough
// for its compressor to start afresh.
constexpr uint64_t BAND_BYTES = uint64_t{256} << 10;
// The looks of the rows of chunks in flight (one for each thread at work) take at most this.
constexpr uint64_t LOOK_BYTES = uint64_t{64} << 20;

struct MapSize {
    uint64_t chunks_x = 0, chunks_y = 0;  // chunks across and down
    uint64_t width = 0, height = 0;       // pixels
};

// How the image is cut: bands of band_rows pixel rows (a row of chunks holds bands_per_row of them);
// how many bands may be compressed and not yet written at once, and how many rows of chunks are drawn
// at once, each whole by one thread.
struct MapLayout {
    uint64_t band_rows = 1;
    uint64_t bands_per_row = 1;
    uint64_t bands_in_flight = 2;
    uint64_t rows_in_flight = 1;  // the threads at work, each with a row's looks
    uint64_t memory = 0;          // the most the drawing holds, in bytes, beside the program itself
};

// The bytes a row of chunks' looks keeps of each chunk: below TILE_SIZE only its tiles' pixels.
uint64_t looks_bytes_per_chunk(int64_t scale);

// Empty when a side does not even fit in 64 bits. from must lie above and left of to (or on it);
// scale is pixels per tile, at least 1.
std::optional<MapSize> map_size(Vec2i from, Vec2i to, int64_t scale);
MapLayout map_layout(const MapSize& size, int64_t scale, int64_t threads);

// Empty when the map can be drawn within MAP_MEMORY_LIMIT and written as a PNG; else the one line that
// says how large it would be and which limit it breaks, in exact figures.
std::string check_map_size(Vec2i from, Vec2i to, int64_t scale, int64_t threads);

std::string byte_text(uint64_t bytes);    // e.g. 48.0 MiB
std::string exact_bytes(uint64_t bytes);  // e.g. 50,331,648 bytes
std::string grouped_digits(uint64_t count);  // e.g. 50,331,648

}  // namespace tarnel_map
