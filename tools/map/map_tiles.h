// map_tiles.h: the zoomable map: a pyramid of 256-pixel PNG tiles of the terrain and of the biomes,
// and the page that shows them with Leaflet, all in one directory that works offline. Redraws only the
// tiles over chunks that changed since the last run into the same directory (tile_manifest.h).
#pragma once

#include <cstdint>
#include <string>

#include "tools/map/atlas_image.h"
#include "tools/map/map_render.h"
#include "tools/map/map_world.h"

namespace tarnel_map {

constexpr int64_t TILE_PIXELS = 256;
// The deepest level: TILE_SIZE pixels a tile (one atlas cell), so half a chunk on a side per tile.
constexpr int DEEPEST_LEVEL = 4;
// One pixel a tile: the deepest level of the biomes, which the page enlarges as flat squares.
constexpr int BIOME_LEVEL = 0;
// Beyond this the page's numbers (JavaScript doubles) lose whole tiles.
constexpr int64_t TILES_MAX_CHUNK = int64_t{1} << 40;

struct TilesRequest {
    ChunkRect rect;
    std::string world;
    int64_t seed = 0;
    const AtlasImage* atlas = nullptr;
    std::string atlas_digest;  // size and CRC of the atlas file: another atlas redraws every tile
    std::string leaflet;       // Debian's Leaflet directory, copied into the output
    std::string output;        // DIR
    int64_t threads = 1;
    uint64_t max_bytes = 0;  // what the run may add to the disk; 0: a share of the space free (tile_budget.h)
    bool truecolour = false;  // RGB tiles even when a palette holds their colours
};

struct TilesResult {
    std::string failure;  // empty on success
    bool refused = false;  // failure is a map too large for the disk or --max-bytes: nothing was written
    uint64_t tiles_written = 0;
    uint64_t tiles_removed = 0;
    uint64_t files_written = 0;  // the page, Leaflet, the manifest, the biome data
    bool everything = false;     // no usable manifest, or another seed, atlas or format: every tile drawn
    bool new_format = false;     // of which the manifest's tiles were drawn alike but stored as RGB
};

// The coarsest level: where the rectangle takes at most 2 x 2 tiles.
int lowest_level(const ChunkRect& rect);

TilesResult write_tiles(const TilesRequest& request, const SavedChunks& saved, MapCounts& counts,
                        const MapReport& report);

}  // namespace tarnel_map
