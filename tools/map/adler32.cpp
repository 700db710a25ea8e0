// adler32.cpp: Adler-32 in blocks of 32 bytes. zlib's loop takes one byte at a time and cost the map
// about a tenth of its own work; here each block's sum and weighted sum are taken in a few vector
// steps, and both sums are reduced modulo 65521 at the same points as zlib's, so that nothing wraps.
#include "tools/map/adler32.h"

#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tarnel_map {

namespace {

#if defined(__x86_64__)

constexpr uint32_t BASE = 65521;
// The most bytes between reductions for which the weighted sum still fits 32 bits (zlib's NMAX),
// rounded down to whole blocks.
constexpr size_t RUN = 5552 / 32 * 32;

__attribute__((target("avx2"))) uint32_t sum_of_lanes(__m256i lanes) {
    const __m128i half = _mm_add_epi32(_mm256_castsi256_si128(lanes), _mm256_extracti128_si256(lanes, 1));
    const __m128i quarter = _mm_add_epi32(half, _mm_unpackhi_epi64(half, half));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi32(quarter, _mm_shuffle_epi32(quarter, 1))));
}

__attribute__((target("avx2"))) uint32_t adler32_avx2(uint32_t adler, const uint8_t* bytes, size_t length) {
    uint32_t a = adler & 0xFFFF, b = adler >> 16;
    // Within a block, byte i counts 32 - i times towards b.
    const __m256i weights = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14,
                                             13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    const __m256i ones = _mm256_set1_epi16(1);
    while (length >= 32) {
        const size_t run = length < RUN ? length / 32 * 32 : RUN;
        length -= run;
        // b gains, for each block, 32 times the a before it: the a of the run's start, and the block
        // sums gathered so far (before).
        b += a * static_cast<uint32_t>(run);
        __m256i sums = _mm256_setzero_si256(), before = _mm256_setzero_si256(), weighted = _mm256_setzero_si256();
        for (const uint8_t* end = bytes + run; bytes < end; bytes += 32) {
            const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
            before = _mm256_add_epi32(before, sums);
            sums = _mm256_add_epi32(sums, _mm256_sad_epu8(block, _mm256_setzero_si256()));
            weighted = _mm256_add_epi32(weighted, _mm256_madd_epi16(_mm256_maddubs_epi16(block, weights), ones));
        }
        b += 32 * sum_of_lanes(before) + sum_of_lanes(weighted);
        a += sum_of_lanes(sums);
        a %= BASE;
        b %= BASE;
    }
    for (; length > 0; length--, bytes++) {
        a += *bytes;
        b += a;
    }
    return (b % BASE) << 16 | (a % BASE);
}

#endif

}  // namespace

uint32_t adler32_of(uint32_t adler, const uint8_t* bytes, size_t length) {
#if defined(__x86_64__)
    static const bool has_avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
    if (has_avx2) return adler32_avx2(adler, bytes, length);
#endif
    return static_cast<uint32_t>(adler32_z(adler, bytes, length));
}

}  // namespace tarnel_map
