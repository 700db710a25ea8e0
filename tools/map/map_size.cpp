// map_size.cpp: the size of a map in chunks and pixels, in 128-bit arithmetic so that any pair of
// 64-bit chunk coordinates gives a true answer rather than a wrapped one, and the memory its bands take.
#include "tools/map/map_size.h"

#include <algorithm>
#include <cstdio>

#include "tools/map/map_looks.h"

namespace tarnel_map {

namespace {

using Wide = unsigned __int128;

constexpr Wide WIDE_U64_MAX = UINT64_MAX;
// zlib's deflate state at level 1 with the default window and memory level.
constexpr uint64_t DEFLATE_STATE_BYTES = 268 * 1024;

struct WideSize {
    Wide chunks_x, chunks_y, width, height;
};

WideSize wide_size(Vec2i from, Vec2i to, int64_t scale) {
    const Wide chunks_x = static_cast<Wide>(static_cast<__int128>(to.x) - from.x + 1);
    const Wide chunks_y = static_cast<Wide>(static_cast<__int128>(to.y) - from.y + 1);
    const Wide side = static_cast<Wide>(CHUNK_SIZE) * static_cast<Wide>(scale);
    return {chunks_x, chunks_y, chunks_x * side, chunks_y * side};
}

std::string count_text(Wide value) {
    if (value > WIDE_U64_MAX) return "more than 2^64";
    return std::to_string(static_cast<uint64_t>(value));
}

}  // namespace

std::optional<MapSize> map_size(Vec2i from, Vec2i to, int64_t scale) {
    const WideSize size = wide_size(from, to, scale);
    if (size.width > WIDE_U64_MAX || size.height > WIDE_U64_MAX) return std::nullopt;
    return MapSize{.chunks_x = static_cast<uint64_t>(size.chunks_x),
                   .chunks_y = static_cast<uint64_t>(size.chunks_y),
                   .width = static_cast<uint64_t>(size.width),
                   .height = static_cast<uint64_t>(size.height)};
}

MapLayout map_layout(const MapSize& size, int64_t scale, int64_t threads) {
    MapLayout layout;
    const uint64_t side = static_cast<uint64_t>(CHUNK_SIZE * scale);
    const uint64_t row_bytes = size.width * MAP_BYTES_PER_PIXEL + 1;
    // Bands of equal height within a row of chunks, each about BAND_BYTES.
    const uint64_t most_rows = std::clamp<uint64_t>(BAND_BYTES / std::max<uint64_t>(row_bytes, 1), 1, side);
    layout.bands_per_row = (side + most_rows - 1) / most_rows;
    layout.band_rows = (side + layout.bands_per_row - 1) / layout.bands_per_row;
    // A thread at work holds a row's looks, the raw bytes of one band and its compressor; the bands done
    // and not yet written hold their compressed bytes, at worst as many as the raw ones. Enough of them
    // that every thread can finish a row or two ahead of the writer, within a quarter of the memory.
    const uint64_t workers = static_cast<uint64_t>(std::max<int64_t>(threads, 1));
    const uint64_t row_looks = size.chunks_x * looks_bytes_per_chunk(scale);
    const uint64_t band_bytes = layout.band_rows * row_bytes;
    const uint64_t work_bytes = 3 * band_bytes + DEFLATE_STATE_BYTES;
    const uint64_t rows_that_fit = LOOK_BYTES / std::max<uint64_t>(row_looks, 1);
    layout.rows_in_flight =
        std::clamp<uint64_t>(std::min(rows_that_fit, MAP_MEMORY_LIMIT / 4 / work_bytes), 1, workers);
    const uint64_t per_worker = row_looks + work_bytes;
    const uint64_t fit = std::max<uint64_t>(MAP_MEMORY_LIMIT / 4 / std::max<uint64_t>(band_bytes, 1), 2);
    layout.bands_in_flight = std::clamp<uint64_t>(2 * (layout.rows_in_flight + 1) * layout.bands_per_row, 2, fit);
    layout.memory = layout.rows_in_flight * per_worker + layout.bands_in_flight * band_bytes;
    return layout;
}

uint64_t looks_bytes_per_chunk(int64_t scale) {
    return scale < TILE_SIZE ? sizeof(ChunkLooks::rgb) : sizeof(ChunkLooks);
}

std::string check_map_size(Vec2i from, Vec2i to, int64_t scale, int64_t threads) {
    const std::optional<MapSize> size = map_size(from, to, scale);
    const WideSize wide = wide_size(from, to, scale);
    const std::string pixels = count_text(wide.width) + " x " + count_text(wide.height) + " pixels";
    if (!size || size->width > PNG_MAX_SIDE || size->height > PNG_MAX_SIDE) {
        return "the map would be " + pixels + ", over the " + std::to_string(PNG_MAX_SIDE) +
               " pixels a PNG allows on a side: choose a smaller rectangle or scale";
    }
    const MapLayout layout = map_layout(*size, scale, threads);
    if (layout.memory + PROGRAM_BYTES > MAP_MEMORY_LIMIT) {
        return "the map would be " + pixels + ", " + std::to_string(size->chunks_x) +
               " chunks wide: the rows of chunks it draws at once take " + exact_bytes(layout.memory) +
               " and the program " + exact_bytes(PROGRAM_BYTES) + ", over the limit of " +
               exact_bytes(MAP_MEMORY_LIMIT) + ": choose a narrower rectangle or scale, or draw it as tiles (--tiles)";
    }
    return {};
}

std::string byte_text(uint64_t bytes) {
    const char* units[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    while (value >= 1024 && unit < 6) {
        value /= 1024;
        unit++;
    }
    char text[32];
    if (unit == 0) {
        std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
    } else {
        std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    }
    return text;
}

std::string grouped_digits(uint64_t count) {
    const std::string digits = std::to_string(count);
    std::string text;
    for (size_t i = 0; i < digits.size(); i++) {
        if (i > 0 && (digits.size() - i) % 3 == 0) text.push_back(',');
        text.push_back(digits[i]);
    }
    return text;
}

std::string exact_bytes(uint64_t bytes) { return grouped_digits(bytes) + " bytes"; }

}  // namespace tarnel_map
