// tile_budget.h: what a run of --tiles would add to the disk, estimated before it writes anything, and
// whether that fits: its files and their bytes against the space and the inodes free where DIR lies,
// and against --max-bytes.
#pragma once

#include <cstdint>
#include <string>

namespace tarnel_map {

struct TileBudget {
    uint64_t files = 0;  // tiles, biome data and folders; saturated, never wrapped
    uint64_t bytes = 0;
};

// A file of the pyramid on disk, blocks included: 8 KiB on average over generated land, 16 KiB at
// most, so half as much again as the average.
constexpr uint64_t TILE_FILE_BYTES = 12 * 1024;
// Without --max-bytes a run may take this share of the space free, so that the disk is never filled.
constexpr uint64_t DEFAULT_SHARE_NUMERATOR = 3, DEFAULT_SHARE_DENOMINATOR = 4;

// Empty when budget fits; else the one line that says what it would take and what there is. max_bytes
// 0: the default share of the space free.
std::string check_tile_budget(const TileBudget& budget, const std::string& output, uint64_t max_bytes);

}  // namespace tarnel_map
