// atlas_image.h: the tile atlas as pixels in memory, for maps that draw every tile as its atlas cell.
// Read with libspng, so the map needs neither a window nor raylib.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarnel_map {

struct AtlasImage {
    int64_t width = 0;
    int64_t height = 0;
    std::vector<uint8_t> rgba;  // row by row, four bytes a pixel
};

// Empty on success, else why the file cannot be used, in a few words.
std::string load_atlas_image(const std::string& path, AtlasImage& atlas);

}  // namespace tarnel_map
