// chunk_format.h: a chunk as the 23,572 little-endian bytes of its file; pure, touching no file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/chunk.h"

namespace game {

constexpr size_t CHUNK_FILE_SIZE = 23572;

using ChunkBytes = std::array<uint8_t, CHUNK_FILE_SIZE>;

ChunkBytes encode_chunk(const Chunk& chunk);
Chunk decode_chunk(const ChunkBytes& bytes);
// Why the bytes hold no chunk the game could have written: the first tile type, interactable flag,
// interaction or biome id outside its range, in one phrase; empty when every one lies inside.
std::string chunk_bytes_damage(const ChunkBytes& bytes);
// Whether two files' bytes are the same, eight at a time: the C library's compare in the page goes
// byte by byte.
bool same_bytes(const ChunkBytes& a, const ChunkBytes& b);

}  // namespace game
