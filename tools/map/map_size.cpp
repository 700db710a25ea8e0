// map_size.cpp: the size of a map in chunks, pixels and bytes, in 128-bit arithmetic so that any pair of
// 64-bit chunk coordinates gives a true answer rather than a wrapped one.
#include "tools/map/map_size.h"

#include <unistd.h>

#include <cstdio>

namespace game {

namespace {

using Wide = unsigned __int128;

constexpr Wide WIDE_U64_MAX = UINT64_MAX;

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
    // Both below 2^64, so the product is exact in 128 bits.
    const Wide pixels = size.width * size.height;
    if (pixels > WIDE_U64_MAX / MAP_BYTES_PER_PIXEL) return std::nullopt;
    return MapSize{.chunks_x = static_cast<uint64_t>(size.chunks_x),
                   .chunks_y = static_cast<uint64_t>(size.chunks_y),
                   .width = static_cast<uint64_t>(size.width),
                   .height = static_cast<uint64_t>(size.height),
                   .bytes = static_cast<uint64_t>(pixels * MAP_BYTES_PER_PIXEL)};
}

std::string check_map_size(Vec2i from, Vec2i to, int64_t scale, uint64_t memory_limit, const std::string& limit_name) {
    const std::optional<MapSize> size = map_size(from, to, scale);
    const WideSize wide = wide_size(from, to, scale);
    const std::string pixels = count_text(wide.width) + " x " + count_text(wide.height) + " pixels";
    if (!size || size->bytes > memory_limit) {
        return "the map would be " + pixels + ", " + (size ? byte_text(size->bytes) : "more than 16 EiB") +
               " in memory, over the limit of " + byte_text(memory_limit) + " (" + limit_name +
               "): choose a smaller rectangle or scale";
    }
    if (size->width > PNG_MAX_SIDE || size->height > PNG_MAX_SIDE) {
        return "the map would be " + pixels + ", over the " + std::to_string(PNG_MAX_SIDE) +
               " pixels a PNG allows on a side: choose a smaller rectangle or scale";
    }
    return {};
}

uint64_t map_memory_limit() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page_size <= 0) return UINT64_MAX;
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size) / 2;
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

}  // namespace game
