// png_file.h: the map's PNG, written to a temporary beside its final name and renamed over it only when
// whole, so that a failed or interrupted render never leaves half an image. Removes its temporary on
// SIGINT, SIGTERM and SIGHUP as well.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "tools/map/map_render.h"

namespace game {

struct PngOutput {
    std::string path;       // the final name
    std::string temporary;  // beside it, while open
    int fd = -1;
};

// Empty on success, else why path cannot be written. Creates the temporary at once: a map is drawn only
// when it can be saved.
std::string open_png_output(const std::string& path, PngOutput& output);
// Called before each row of pixels is encoded: returns once that row is drawn.
using RowReady = std::function<void(uint64_t row)>;

// Encodes the image into the temporary, flushes it to disk and renames it to the final name. Empty on
// success, else why not; the temporary is gone afterwards in either case. Counts encoded rows.
std::string finish_png_output(PngOutput& output, const MapImage& image, const RowReady& ready,
                              std::atomic<uint64_t>& rows_written);
void abandon_png_output(PngOutput& output);

// Encodes the image into an open file: the PNG step on its own, for the benchmark.
std::string encode_png(std::FILE* file, const MapImage& image, const RowReady& ready,
                       std::atomic<uint64_t>& rows_written);

}  // namespace game
