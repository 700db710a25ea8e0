// little_endian.h: the byte order of every number in the world's files, on any host: the low `bytes`
// bytes of a value, low byte first, in one copy each way.
#pragma once

#include <endian.h>

#include <cstdint>
#include <cstring>

namespace game {

// One copy rather than a loop over single bytes: a chunk is over four thousand numbers.
inline void put_le(uint8_t* out, uint64_t value, int bytes = 8) {
    const uint64_t little = htole64(value);
    std::memcpy(out, &little, static_cast<size_t>(bytes));
}

inline uint64_t get_le(const uint8_t* in, int bytes = 8) {
    uint64_t little = 0;
    std::memcpy(&little, in, static_cast<size_t>(bytes));
    return le64toh(little);
}

}  // namespace game
