// chunk_format.cpp: the byte layout: position x and y (8 bytes each), the 1,024 tiles column by column
// (23 bytes each), the biome id (4 bytes); every number little-endian.
#include "core/chunk_format.h"

#include <bit>
#include <cstddef>
#include <cstring>

#include "core/little_endian.h"
#include "core/terrain.h"

namespace game {

namespace {

constexpr size_t TILE_RECORD_SIZE = 23;
constexpr size_t TILES_OFFSET = 16;
constexpr size_t BIOME_OFFSET = TILES_OFFSET + TILE_RECORD_SIZE * CHUNK_SIZE * CHUNK_SIZE;
static_assert(BIOME_OFFSET + 4 == CHUNK_FILE_SIZE);

// On a little-endian host a chunk in memory is its file's bytes, field for field (a bool is 0 or 1), so
// a crossing's chunks go to and from their bytes in one copy; another host takes them a number at a time.
constexpr bool MEMORY_IS_FILE = std::endian::native == std::endian::little && offsetof(Chunk, tiles) == TILES_OFFSET &&
                                offsetof(Chunk, biome_id) == BIOME_OFFSET && sizeof(Tile) == TILE_RECORD_SIZE &&
                                offsetof(Tile, color) == 16 && offsetof(Tile, type) == 20 &&
                                offsetof(Tile, interactable) == 21 && offsetof(Tile, interaction) == 22;

}  // namespace

ChunkBytes encode_chunk(const Chunk& chunk) {
    ChunkBytes bytes;
    if constexpr (MEMORY_IS_FILE) {
        std::memcpy(bytes.data(), &chunk, CHUNK_FILE_SIZE);
        return bytes;
    }
    put_le(&bytes[0], static_cast<uint64_t>(chunk.position.x), 8);
    put_le(&bytes[8], static_cast<uint64_t>(chunk.position.y), 8);
    uint8_t* out = &bytes[TILES_OFFSET];
    for (int64_t x = 0; x < CHUNK_SIZE; x++) {
        for (int64_t y = 0; y < CHUNK_SIZE; y++, out += TILE_RECORD_SIZE) {
            const Tile& tile = chunk.tiles[x][y];
            put_le(out + 0, static_cast<uint64_t>(tile.atlas_pos.x), 8);
            put_le(out + 8, static_cast<uint64_t>(tile.atlas_pos.y), 8);
            out[16] = tile.color.r;
            out[17] = tile.color.g;
            out[18] = tile.color.b;
            out[19] = tile.color.a;
            out[20] = tile.type;
            out[21] = tile.interactable ? 1 : 0;
            out[22] = tile.interaction;
        }
    }
    put_le(&bytes[BIOME_OFFSET], static_cast<uint32_t>(chunk.biome_id), 4);
    return bytes;
}

Chunk decode_chunk(const ChunkBytes& bytes) {
    Chunk chunk;
    if constexpr (MEMORY_IS_FILE) {
        std::memcpy(static_cast<void*>(&chunk), bytes.data(), CHUNK_FILE_SIZE);
        // Any other byte is false: each bool is set from its byte before anything reads it.
        const uint8_t* in = &bytes[TILES_OFFSET + 21];
        for (int64_t x = 0; x < CHUNK_SIZE; x++)
            for (int64_t y = 0; y < CHUNK_SIZE; y++, in += TILE_RECORD_SIZE) chunk.tiles[x][y].interactable = *in == 1;
        return chunk;
    }
    chunk.position.x = static_cast<int64_t>(get_le(&bytes[0], 8));
    chunk.position.y = static_cast<int64_t>(get_le(&bytes[8], 8));
    const uint8_t* in = &bytes[TILES_OFFSET];
    for (int64_t x = 0; x < CHUNK_SIZE; x++) {
        for (int64_t y = 0; y < CHUNK_SIZE; y++, in += TILE_RECORD_SIZE) {
            Tile& tile = chunk.tiles[x][y];
            tile.atlas_pos.x = static_cast<int64_t>(get_le(in + 0, 8));
            tile.atlas_pos.y = static_cast<int64_t>(get_le(in + 8, 8));
            tile.color = {in[16], in[17], in[18], in[19]};
            tile.type = static_cast<TileType>(in[20]);
            // Any other byte is false; a bool must never be loaded from it directly.
            tile.interactable = in[21] == 1;
            tile.interaction = static_cast<InteractionType>(in[22]);
        }
    }
    chunk.biome_id = static_cast<int32_t>(static_cast<uint32_t>(get_le(&bytes[BIOME_OFFSET], 4)));
    return chunk;
}

std::string chunk_bytes_damage(const ChunkBytes& bytes) {
    // The last value of each enumeration: a new tile type or interaction moves its bound here.
    constexpr uint8_t LAST_TYPE = WATER;
    constexpr uint8_t LAST_INTERACTION = TREE;
    // Every chunk read passes here: the tiles are looked at without a branch first, and only a file
    // with a value out of range is walked again to name it.
    const uint8_t* tiles = &bytes[TILES_OFFSET];
    bool outside = false;
    for (size_t k = 0; k < CHUNK_SIZE * CHUNK_SIZE; k++) {
        const uint8_t* tile = tiles + k * TILE_RECORD_SIZE;
        outside |= (tile[20] > LAST_TYPE) | (tile[21] > 1) | (tile[22] > LAST_INTERACTION);
    }
    const uint8_t* in = tiles;
    for (int64_t x = 0; outside && x < CHUNK_SIZE; x++) {
        for (int64_t y = 0; y < CHUNK_SIZE; y++, in += TILE_RECORD_SIZE) {
            if (in[20] <= LAST_TYPE && in[21] <= 1 && in[22] <= LAST_INTERACTION) continue;
            const std::string tile = "tile [" + std::to_string(x) + "][" + std::to_string(y) + "]";
            if (in[20] > LAST_TYPE) return tile + " has type " + std::to_string(in[20]);
            if (in[21] > 1) return tile + " has interactable byte " + std::to_string(in[21]);
            return tile + " has interaction " + std::to_string(in[22]);
        }
    }
    const uint32_t biome_id = static_cast<uint32_t>(get_le(&bytes[BIOME_OFFSET], 4));
    if (biome_id >= biome_list.size()) return "its biome id is " + std::to_string(static_cast<int32_t>(biome_id));
    return {};
}

bool same_bytes(const ChunkBytes& a, const ChunkBytes& b) {
    constexpr size_t WHOLE = CHUNK_FILE_SIZE / 8 * 8;
    uint64_t differ = 0;
    for (size_t at = 0; at < WHOLE; at += 8) {
        uint64_t x, y;
        std::memcpy(&x, &a[at], 8);
        std::memcpy(&y, &b[at], 8);
        differ |= x ^ y;
    }
    return differ == 0 && std::memcmp(&a[WHOLE], &b[WHOLE], CHUNK_FILE_SIZE - WHOLE) == 0;
}

}  // namespace game
