// map_palette.cpp: a few sample chunks, each with every kind in its top row and left column (which the
// grid brightens) and plain below, drawn through load's and draw's own procedures, so that the palette
// holds exactly what drawing them gives.
#include "tools/map/map_palette.h"

#include <iterator>
#include <vector>

#include "tools/map/map_looks.h"

namespace tarnel_map {

namespace {

// Sample k: the kind (or biome) of column x is number (x + k) % count, on every row.
void sample_looks(const MapRequest& request, const AtlasImage* atlas, size_t k, ChunkLooks& looks) {
    if (request.biomes) {
        const size_t count = game::biome_list.size();
        for (int64_t y = 0; y < CHUNK_SIZE; y++) {
            for (int64_t x = 0; x < CHUNK_SIZE; x++) {
                const Color color = game::biome_list[(static_cast<size_t>(x) + k) % count].color;
                uint8_t* pixel = &looks.rgb[(y * CHUNK_SIZE + x) * 3];
                pixel[0] = color.r, pixel[1] = color.g, pixel[2] = color.b;
            }
        }
        return;
    }
    Chunk chunk = {};
    const size_t count = std::size(game::tile_kinds);
    for (int64_t x = 0; x < CHUNK_SIZE; x++) {
        for (int64_t y = 0; y < CHUNK_SIZE; y++)
            chunk.tiles[x][y] = game::tile_kinds[(static_cast<size_t>(x) + k) % count].tile;
    }
    looks_of_chunk(chunk, atlas, looks);
}

}  // namespace

std::optional<PngPalette> map_palette(const MapRequest& request) {
    if (request.truecolour) return std::nullopt;
    const AtlasImage* atlas = request.scale == TILE_SIZE && !request.biomes ? request.atlas : nullptr;
    // With an atlas the kinds' cells may hold many colours: the 257th ends the search.
    const size_t samples = request.biomes ? game::biome_list.size() : std::size(game::tile_kinds);
    const int64_t side = CHUNK_SIZE * request.scale;
    std::vector<uint8_t> row(static_cast<size_t>(side) * 3);
    std::optional<PngPalette> palette(std::in_place);
    ChunkLooks looks;
    for (size_t k = 0; k < samples && palette; k++) {
        sample_looks(request, atlas, k, looks);
        for (int64_t y = 0; y < side && palette; y++) {
            draw_look_row(looks, request.scale, atlas, request.grid, y, 0, CHUNK_SIZE, row.data());
            for (int64_t x = 0; x < side && palette; x++) {
                if (!add_colour(*palette, colour_at(&row[static_cast<size_t>(x) * 3]))) palette.reset();
            }
        }
    }
    return palette;
}

}  // namespace tarnel_map
