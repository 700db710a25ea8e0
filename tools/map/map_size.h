// map_size.h: how large the picture of a rectangle of chunks is, and whether it fits in memory and in a
// PNG. Checked before anything is drawn, so that a map too large fails at once and leaves no file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "game/math.h"

namespace game {

// RGB, one byte per channel: the map is drawn over the game's black background, so it needs no alpha.
constexpr uint64_t MAP_BYTES_PER_PIXEL = 3;
// PNG stores widths and heights in 31 bits.
constexpr uint64_t PNG_MAX_SIDE = 0x7FFFFFFF;

struct MapSize {
    uint64_t chunks_x = 0, chunks_y = 0;  // chunks across and down
    uint64_t width = 0, height = 0;       // pixels
    uint64_t bytes = 0;                   // the whole image in memory
};

// Empty when a side or the byte count does not even fit in 64 bits. from must lie above and left of
// to (or on it); scale is pixels per tile, at least 1.
std::optional<MapSize> map_size(Vec2i from, Vec2i to, int64_t scale);

// Empty when the map can be drawn within memory_limit bytes and written as a PNG; else the one line
// that says how large it would be and which limit it breaks.
std::string check_map_size(Vec2i from, Vec2i to, int64_t scale, uint64_t memory_limit, const std::string& limit_name);

// The memory a map may take on this machine: half of its physical memory.
uint64_t map_memory_limit();

std::string byte_text(uint64_t bytes);  // e.g. 48.0 MiB

}  // namespace game
