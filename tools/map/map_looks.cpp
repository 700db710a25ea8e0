// map_looks.cpp: raylib's way of drawing a tile, by hand: each texel multiplied by the tint and blended
// over the black background by its alpha, rounded as an 8-bit frame buffer stores it.
#include "tools/map/map_looks.h"

#include <bit>
#include <cstring>

#include "core/terrain.h"

namespace tarnel_map {

namespace {

constexpr uint32_t CHANNEL_MAX = 255;
constexpr int64_t BYTES_PER_PIXEL = 3;

uint8_t scale_channel(uint64_t product, uint64_t divisor) {
    return static_cast<uint8_t>((product + divisor / 2) / divisor);
}

void draw_atlas_texels(Color look_tint, AtlasCell cell, const AtlasImage& atlas, int64_t texel_row, uint8_t* out) {
    const uint64_t divisor = uint64_t{CHANNEL_MAX} * CHANNEL_MAX * CHANNEL_MAX;
    const uint64_t alpha = look_tint.a;
    const uint64_t tint[3] = {look_tint.r * alpha, look_tint.g * alpha, look_tint.b * alpha};
    if (alpha == 0) {
        std::memset(out, 0, TILE_SIZE * BYTES_PER_PIXEL);
        return;
    }
    // Texture wrapping repeats the atlas, so a cell beyond its edge wraps around, as in the game.
    const int64_t v = (cell.v + texel_row) % atlas.height;
    const uint8_t* texels = atlas.rgba.data() + static_cast<size_t>(v * atlas.width) * 4;
    for (int64_t i = 0; i < TILE_SIZE; i++) {
        const uint8_t* texel = texels + ((cell.u + i) % atlas.width) * 4;
        for (int c = 0; c < 3; c++)
            out[i * BYTES_PER_PIXEL + c] = scale_channel(texel[c] * texel[3] * tint[c], divisor);
    }
}

// Each tile's pixel, in the order of the pixels: four bytes stored at once, the fourth overwritten by the
// next tile's, and three for the last. Empty ground is masked to black without a branch, since it
// comes and goes from tile to tile.
void flat_looks(const Chunk& chunk, ChunkLooks& looks) {
    uint8_t* out = looks.rgb.data();
    uint8_t* const last = out + looks.rgb.size() - BYTES_PER_PIXEL;
    for (int64_t y = 0; y < CHUNK_SIZE; y++) {
        for (int64_t x = 0; x < CHUNK_SIZE; x++, out += BYTES_PER_PIXEL) {
            const Tile& tile = chunk.tiles[x][y];
            Color color = tile.color;
            if (color.a != CHANNEL_MAX) color = map_tile_color(tile);
            uint32_t word;
            std::memcpy(&word, &color, sizeof word);
            word &= tile.type == NOTHING ? 0 : UINT32_MAX;
            if (out != last) {
                std::memcpy(out, &word, sizeof word);
            } else {
                std::memcpy(out, &word, BYTES_PER_PIXEL);
            }
        }
    }
}

// The colour of flat_looks's pixel, as a palette holds it.
uint32_t flat_colour(const Tile& tile) {
    Color color = tile.color;
    if (color.a != CHANNEL_MAX) color = map_tile_color(tile);
    const uint32_t rgb = color.r | static_cast<uint32_t>(color.g) << 8 | static_cast<uint32_t>(color.b) << 16;
    return tile.type == NOTHING ? 0 : rgb;
}

}  // namespace

bool places_of_chunk(const Chunk& chunk, const PngPalette& palette, ChunkLooks& looks) {
    if (const uint16_t* const table = palette.direct.get()) {
        // The table held apart from the palette, so that the stores of places, which may alias anything,
        // do not make it be loaded again for every tile; an opaque tile's colour is its tint's first
        // three bytes.
        uint16_t missing = 0;
        for (int64_t x = 0; x < CHUNK_SIZE; x++) {
            for (int64_t y = 0; y < CHUNK_SIZE; y++) {
                const Tile& tile = chunk.tiles[x][y];
                static_assert(std::endian::native == std::endian::little && sizeof(Color) == 4);
                uint32_t word;
                std::memcpy(&word, &tile.color, sizeof word);
                uint32_t colour = word & 0xFFFFFF;
                if (tile.color.a != CHANNEL_MAX) [[unlikely]]
                    colour = flat_colour(tile);
                colour &= tile.type == NOTHING ? 0 : UINT32_MAX;
                const uint16_t entry = table[colour];
                missing |= entry == 0;
                looks.place[y * CHUNK_SIZE + x] = static_cast<uint8_t>(entry - 1);
            }
        }
        return missing == 0;
    }
    bool found = true;
    // In the tiles' order in memory, a column at a time.
    for (int64_t x = 0; x < CHUNK_SIZE; x++) {
        for (int64_t y = 0; y < CHUNK_SIZE; y++) {
            const int place = palette_place(palette, flat_colour(chunk.tiles[x][y]));
            found &= place >= 0;
            looks.place[y * CHUNK_SIZE + x] = static_cast<uint8_t>(place);
        }
    }
    return found;
}

// Half-way to white: seen over the black of empty ground as over the brightest tint.
void brighten(uint8_t* pixel) {
    for (int c = 0; c < 3; c++) pixel[c] = static_cast<uint8_t>((pixel[c] + CHANNEL_MAX + 1) / 2);
}

Color map_tile_color(const Tile& tile) {
    if (tile.type == NOTHING) return {0, 0, 0, CHANNEL_MAX};
    if (tile.color.a == CHANNEL_MAX) return tile.color;
    const uint64_t alpha = tile.color.a;
    return {scale_channel(tile.color.r * alpha, CHANNEL_MAX), scale_channel(tile.color.g * alpha, CHANNEL_MAX),
            scale_channel(tile.color.b * alpha, CHANNEL_MAX), CHANNEL_MAX};
}

void looks_of_chunk(const Chunk& chunk, const AtlasImage* atlas, ChunkLooks& looks) {
    if (!atlas) {
        flat_looks(chunk, looks);
        return;
    }
    for (int64_t y = 0; y < CHUNK_SIZE; y++) {
        for (int64_t x = 0; x < CHUNK_SIZE; x++) {
            const Tile& tile = chunk.tiles[x][y];
            const int64_t i = y * CHUNK_SIZE + x;
            if (tile.type == NOTHING) {
                looks.tint[i] = {0, 0, 0, 0};
                looks.cell[i] = {0, 0};
            } else {
                looks.tint[i] = tile.color;
                looks.cell[i] = {.u = static_cast<uint16_t>(game::floor_mod(
                                     game::floor_mod(tile.atlas_pos.x, atlas->width) * TILE_SIZE, atlas->width)),
                                 .v = static_cast<uint16_t>(game::floor_mod(
                                     game::floor_mod(tile.atlas_pos.y, atlas->height) * TILE_SIZE, atlas->height))};
            }
        }
    }
}

void biome_ids_of_chunk(Vec2i chunk, int64_t seed, int32_t ids[CHUNK_SIZE * CHUNK_SIZE]) {
    for (int64_t y = 0; y < CHUNK_SIZE; y++) {
        for (int64_t x = 0; x < CHUNK_SIZE; x++) {
            ids[y * CHUNK_SIZE + x] =
                game::biome_from_samples(game::sample_biome(game::chunk_tile_position(chunk, x, y), seed)).id;
        }
    }
}

void looks_of_biomes(Vec2i chunk, int64_t seed, ChunkLooks& looks) {
    for (int64_t y = 0; y < CHUNK_SIZE; y++) {
        for (int64_t x = 0; x < CHUNK_SIZE; x++) {
            const Biome& biome = biome_from_samples(sample_biome(chunk_tile_position(chunk, x, y), seed));
            uint8_t* pixel = &looks.rgb[(y * CHUNK_SIZE + x) * BYTES_PER_PIXEL];
            pixel[0] = biome.color.r;
            pixel[1] = biome.color.g;
            pixel[2] = biome.color.b;
        }
    }
}

void draw_rgb_row(const uint8_t* rgb, int64_t scale, bool grid, int64_t row, int64_t first_column, int64_t columns,
                  uint8_t* out) {
    const int64_t tile_row = row / scale;
    uint8_t* pixel = out;
    if (scale == 1) {
        const uint8_t* from = &rgb[(tile_row * CHUNK_SIZE + first_column) * BYTES_PER_PIXEL];
        // A whole row of the chunk, as a band draws it, in a few moves of a known size rather than a call.
        if (columns == CHUNK_SIZE) {
            std::memcpy(pixel, from, CHUNK_SIZE * BYTES_PER_PIXEL);
        } else {
            std::memcpy(pixel, from, static_cast<size_t>(columns * BYTES_PER_PIXEL));
        }
        pixel += columns * BYTES_PER_PIXEL;
    } else {
        const uint8_t* colors = &rgb[tile_row * CHUNK_SIZE * BYTES_PER_PIXEL];
        for (int64_t x = first_column; x < first_column + columns; x++) {
            const uint8_t* color = colors + x * BYTES_PER_PIXEL;
            for (int64_t k = 0; k < scale; k++, pixel += BYTES_PER_PIXEL) {
                pixel[0] = color[0];
                pixel[1] = color[1];
                pixel[2] = color[2];
            }
        }
    }
    if (!grid) return;
    // The top row and left column of the chunk's square: every border between two chunks is marked once.
    if (row == 0) {
        for (uint8_t* p = out; p < pixel; p += BYTES_PER_PIXEL) brighten(p);
    } else if (first_column == 0) {
        brighten(out);
    }
}

void draw_look_row(const ChunkLooks& looks, int64_t scale, const AtlasImage* atlas, bool grid, int64_t row,
                   int64_t first_column, int64_t columns, uint8_t* out) {
    if (!atlas) return draw_rgb_row(looks.rgb.data(), scale, grid, row, first_column, columns, out);
    const int64_t tile_row = row / scale;
    uint8_t* pixel = out;
    const Color* tints = &looks.tint[tile_row * CHUNK_SIZE];
    const AtlasCell* cells = &looks.cell[tile_row * CHUNK_SIZE];
    for (int64_t x = first_column; x < first_column + columns; x++, pixel += TILE_SIZE * BYTES_PER_PIXEL) {
        draw_atlas_texels(tints[x], cells[x], *atlas, row % scale, pixel);
    }
    if (!grid) return;
    if (row == 0) {
        for (uint8_t* p = out; p < pixel; p += BYTES_PER_PIXEL) brighten(p);
    } else if (first_column == 0) {
        brighten(out);
    }
}

bool draw_place_row(const uint8_t* chunk_places, int64_t scale, const int16_t* brighter, int64_t row, uint8_t* out) {
    const uint8_t* places = &chunk_places[(row / scale) * CHUNK_SIZE];
    if (scale == 1) {
        std::memcpy(out, places, CHUNK_SIZE);
    } else {
        for (int64_t x = 0; x < CHUNK_SIZE; x++, out += scale) std::memset(out, places[x], static_cast<size_t>(scale));
        out -= CHUNK_SIZE * scale;
    }
    if (!brighter) return true;
    // The top row and left column of the chunk's square, as draw_look_row brightens them.
    const int64_t count = row == 0 ? CHUNK_SIZE * scale : 1;
    bool found = true;
    for (int64_t x = 0; x < count; x++) {
        const int16_t place = brighter[out[x]];
        found &= place >= 0;
        out[x] = static_cast<uint8_t>(place);
    }
    return found;
}

}  // namespace tarnel_map
