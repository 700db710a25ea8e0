// adler32.h: the Adler-32 of a piece of the map's scanlines, with AVX2 when the processor has it and
// zlib's otherwise; the same value as zlib's adler32_z for any start and length.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnel_map {

// adler: the checksum of the bytes before (1 for none).
uint32_t adler32_of(uint32_t adler, const uint8_t* bytes, size_t length);

}  // namespace tarnel_map
