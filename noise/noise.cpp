// noise.cpp: OpenSimplex2 (standard variant) in two dimensions, f32 with 64-bit lattice hashing, and
// its AVX2 batch. Constants come from their bits and every step rounds on its own: chunks depend on it.
#include "noise/noise.h"

#include <cstddef>
#include <limits>

// The AVX2 batch exists on x86-64 alone; every other processor takes the scalar path, with the same bits.
// NOISE_SCALAR_ONLY leaves it out on x86-64 too, for benchmarks beside processors without it.
#if defined(__x86_64__) && !defined(NOISE_SCALAR_ONLY)
#define NOISE_AVX2_BATCH 1
#include <immintrin.h>
#else
#define NOISE_AVX2_BATCH 0
#endif
// WebAssembly's 128-bit vectors, when the build enables them (-msimd128): four points a step.
#if defined(__wasm_simd128__) && !defined(NOISE_SCALAR_ONLY)
#define NOISE_WASM_BATCH 1
#include <wasm_simd128.h>
#else
#define NOISE_WASM_BATCH 0
#endif

static_assert(std::numeric_limits<float>::is_iec559 && std::numeric_limits<double>::is_iec559 &&
                  std::numeric_limits<float>::digits == 24 && std::numeric_limits<double>::digits == 53,
              "the noise is defined on IEEE 754 single and double precision");

namespace noise {
namespace {

// The number with exactly these bits: the compiler's own cast, since the C++ library of the WebAssembly
// build has no std::bit_cast.
template <typename To, typename From>
constexpr To bits_as(From bits) {
    static_assert(sizeof(To) == sizeof(From));
    return __builtin_bit_cast(To, bits);
}

constexpr double SKEW_2D = bits_as<double>(0x3FD76CF5D0B0995Bull);
constexpr float UNSKEW_2D = bits_as<float>(0xBE58658Cu);
constexpr float RSQUARED_2D = bits_as<float>(0x3F000000u);
constexpr float SECOND_VERTEX_SLOPE = bits_as<float>(0xC049E69Du);
constexpr float SECOND_VERTEX_OFFSET = bits_as<float>(0xBF2AAAABu);
constexpr float DIAGONAL_OFFSET = bits_as<float>(0x3F13CD3Au);
constexpr float SIDE_OFFSET = bits_as<float>(0x3F49E69Du);

constexpr uint64_t PRIME_X = 0x5205402B9270C86Full;
constexpr uint64_t PRIME_Y = 0x598CD327003817B5ull;
constexpr uint64_t HASH_MULTIPLIER = 0x53A3F72DEEC546F5ull;

// The six gradient component magnitudes, already divided by the normaliser.
constexpr float M1 = bits_as<float>(0x4218D2DAu);
constexpr float M2 = bits_as<float>(0x42B87975u);
constexpr float M3 = bits_as<float>(0x4150804Du);
constexpr float M4 = bits_as<float>(0x42C5F72Au);
constexpr float M5 = bits_as<float>(0x42731B78u);
constexpr float M6 = bits_as<float>(0x429E696Cu);

// Eight directions a row.
// clang-format off
constexpr float DIRECTIONS_2D[48] = {
    M1, M2,  M2, M1,  M2, -M1,  M1, -M2,  -M1, -M2,  -M2, -M1,  -M2, M1,  -M1, M2,
    M3, M4,  M5, M6,  M6, M5,  M4, M3,  M4, -M3,  M6, -M5,  M5, -M6,  M3, -M4,
    -M3, -M4,  -M5, -M6,  -M6, -M5,  -M4, -M3,  -M4, M3,  -M6, M5,  -M5, M6,  -M3, M4,
};
// clang-format on

struct GradientTable {
    float values[256];
};

// 128 pairs cycling through the 24 directions, so that a hash mask (not a remainder) picks one.
constexpr GradientTable make_gradients() {
    GradientTable table = {};
    for (size_t k = 0; k < 128; k++) {
        table.values[2 * k] = DIRECTIONS_2D[2 * (k % 24)];
        table.values[2 * k + 1] = DIRECTIONS_2D[2 * (k % 24) + 1];
    }
    return table;
}

alignas(64) constexpr GradientTable GRADIENTS_2D = make_gradients();

#if NOISE_AVX2_BATCH
// Compiled for AVX2 alone, without FMA: each vector step must round like its scalar twin.
#define TARGET_AVX2 __attribute__((target("avx2")))

TARGET_AVX2 bool noise_2d_8_avx2(int64_t seed, const double* x, const double* y, float* out);
#endif
#if NOISE_WASM_BATCH
bool noise_2d_4_wasm(int64_t seed, const double* x, const double* y, float* out);
#endif

}  // namespace

float noise_2d(int64_t seed, double x, double y) {
    double s = (x + y) * SKEW_2D;
    double xs = x + s;
    double ys = y + s;
    return _internal_noise_2d_unskewed_base(seed, xs, ys);
}

float _internal_noise_2d_unskewed_base(int64_t seed, double xs, double ys) {
    int64_t xsb = fast_floor(xs);
    int64_t ysb = fast_floor(ys);
    float xi = static_cast<float>(xs - static_cast<double>(xsb));
    float yi = static_cast<float>(ys - static_cast<double>(ysb));

    uint64_t xsbp = static_cast<uint64_t>(xsb) * PRIME_X;
    uint64_t ysbp = static_cast<uint64_t>(ysb) * PRIME_Y;

    float t = (xi + yi) * UNSKEW_2D;
    float dx0 = xi + t;
    float dy0 = yi + t;

    // Assigned, not added: a lone negative contribution keeps its sign, so the origin can give -0.
    float value = 0.0f;
    float a0 = (RSQUARED_2D - dx0 * dx0) - dy0 * dy0;
    if (a0 > 0.0f) {
        value =
            ((a0 * a0) * (a0 * a0)) * grad_2d(seed, static_cast<int64_t>(xsbp), static_cast<int64_t>(ysbp), dx0, dy0);
    }

    float a1 = ((SECOND_VERTEX_SLOPE * t) + SECOND_VERTEX_OFFSET) + a0;
    if (a1 > 0.0f) {
        float dx1 = dx0 - DIAGONAL_OFFSET;
        float dy1 = dy0 - DIAGONAL_OFFSET;
        value += ((a1 * a1) * (a1 * a1)) *
                 grad_2d(seed, static_cast<int64_t>(xsbp + PRIME_X), static_cast<int64_t>(ysbp + PRIME_Y), dx1, dy1);
    }

    float dx2;
    float dy2;
    uint64_t xsvp = xsbp;
    uint64_t ysvp = ysbp;
    if (dy0 > dx0) {
        dx2 = dx0 - UNSKEW_2D;
        dy2 = dy0 - SIDE_OFFSET;
        ysvp += PRIME_Y;
    } else {
        dx2 = dx0 - SIDE_OFFSET;
        dy2 = dy0 - UNSKEW_2D;
        xsvp += PRIME_X;
    }
    float a2 = (RSQUARED_2D - dx2 * dx2) - dy2 * dy2;
    if (a2 > 0.0f) {
        value +=
            ((a2 * a2) * (a2 * a2)) * grad_2d(seed, static_cast<int64_t>(xsvp), static_cast<int64_t>(ysvp), dx2, dy2);
    }
    return value;
}

float grad_2d(int64_t seed, int64_t xsvp, int64_t ysvp, float dx, float dy) {
    uint64_t h = static_cast<uint64_t>(seed) ^ static_cast<uint64_t>(xsvp) ^ static_cast<uint64_t>(ysvp);
    h *= HASH_MULTIPLIER;
    // Arithmetic shift: the sign bit is copied into the bits the mask below keeps.
    h ^= static_cast<uint64_t>(static_cast<int64_t>(h) >> 58);
    size_t i = h & 0xFE;
    return GRADIENTS_2D.values[i] * dx + GRADIENTS_2D.values[i + 1] * dy;
}

int64_t fast_floor(double x) {
    int64_t t = static_cast<int64_t>(x);
    return static_cast<double>(t) > x ? t - 1 : t;
}

void noise_2d_batch(int64_t seed, const double* x, const double* y, float* out, size_t count) {
    size_t k = 0;
#if NOISE_AVX2_BATCH
    static const bool has_avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
    if (has_avx2) {
        for (; k + 8 <= count; k += 8) {
            if (noise_2d_8_avx2(seed, x + k, y + k, out + k)) continue;
            for (size_t i = k; i < k + 8; i++) out[i] = noise_2d(seed, x[i], y[i]);
        }
    }
#endif
#if NOISE_WASM_BATCH
    for (; k + 4 <= count; k += 4) {
        if (noise_2d_4_wasm(seed, x + k, y + k, out + k)) continue;
        for (size_t i = k; i < k + 4; i++) out[i] = noise_2d(seed, x[i], y[i]);
    }
#endif
    for (; k < count; k++) out[k] = noise_2d(seed, x[k], y[k]);
}

#if NOISE_AVX2_BATCH
namespace {

// a * b modulo 2^64 in each 64-bit lane, from 32 by 32 bit products.
TARGET_AVX2 __m256i multiply_64(__m256i a, uint64_t b) {
    const __m256i b_low = _mm256_set1_epi64x(static_cast<int64_t>(b));
    const __m256i b_high = _mm256_set1_epi64x(static_cast<int64_t>(b >> 32));
    __m256i low = _mm256_mul_epu32(a, b_low);
    __m256i cross = _mm256_add_epi64(_mm256_mul_epu32(a, b_high), _mm256_mul_epu32(_mm256_srli_epi64(a, 32), b_low));
    return _mm256_add_epi64(low, _mm256_slli_epi64(cross, 32));
}

// grad_2d's table position for four vertices, in the low 32 bits of each 64-bit lane.
TARGET_AVX2 __m256i gradient_index(__m256i seed, __m256i xsvp, __m256i ysvp) {
    __m256i h = multiply_64(_mm256_xor_si256(_mm256_xor_si256(seed, xsvp), ysvp), HASH_MULTIPLIER);
    // The high half shifted arithmetically by 26 has the low bits of the 64-bit shift by 58.
    __m256i top = _mm256_srai_epi32(_mm256_srli_epi64(h, 32), 26);
    return _mm256_and_si256(_mm256_xor_si256(h, top), _mm256_set1_epi64x(0xFE));
}

// The low 32 bits of the four lanes of a, then those of b, as eight 32-bit lanes.
TARGET_AVX2 __m256i pack_low_halves(__m256i a, __m256i b) {
    const __m256i evens = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
    return _mm256_permute2x128_si256(_mm256_permutevar8x32_epi32(a, evens), _mm256_permutevar8x32_epi32(b, evens),
                                     0x20);
}

// grad_2d for eight vertices. Each (gx, gy) pair is gathered as one 64-bit element, half as many
// elements as gathering the components apart, then the pairs are sorted back into lane order.
TARGET_AVX2 __m256 gradient(__m256i index, __m256 dx, __m256 dy) {
    const double* pairs = reinterpret_cast<const double*>(GRADIENTS_2D.values);
    // The masked form with a zero source: the plain one starts from an undefined register.
    const __m256d none = _mm256_setzero_pd();
    const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    __m256 low = _mm256_castpd_ps(_mm256_mask_i32gather_pd(none, pairs, _mm256_castsi256_si128(index), all, 4));
    __m256 high = _mm256_castpd_ps(_mm256_mask_i32gather_pd(none, pairs, _mm256_extracti128_si256(index, 1), all, 4));
    // The shuffles give the lanes in the order 0 1 4 5 2 3 6 7; the permutation restores 0 to 7.
    __m256 gx = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(low, high, 0x88)), 0xD8));
    __m256 gy = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(low, high, 0xDD)), 0xD8));
    return _mm256_add_ps(_mm256_mul_ps(gx, dx), _mm256_mul_ps(gy, dy));
}

TARGET_AVX2 __m256 attenuated(__m256 a, __m256 contribution) {
    __m256 a2 = _mm256_mul_ps(a, a);
    return _mm256_mul_ps(_mm256_mul_ps(a2, a2), contribution);
}

TARGET_AVX2 __m256 distance_falloff(__m256 dx, __m256 dy) {
    return _mm256_sub_ps(_mm256_sub_ps(_mm256_set1_ps(RSQUARED_2D), _mm256_mul_ps(dx, dx)), _mm256_mul_ps(dy, dy));
}

// noise_2d at eight points, step for step as the scalar code; false (and nothing written) when a
// lattice coordinate leaves the 32-bit range that the vector conversion covers.
TARGET_AVX2 bool noise_2d_8_avx2(int64_t seed, const double* x, const double* y, float* out) {
    const __m256d lowest = _mm256_set1_pd(-2147483648.0);
    const __m256d highest = _mm256_set1_pd(2147483647.0);
    __m128 xi_part[2];
    __m128 yi_part[2];
    __m256i xsbp[2];
    __m256i ysbp[2];
    for (int half = 0; half < 2; half++) {
        __m256d px = _mm256_loadu_pd(x + 4 * half);
        __m256d py = _mm256_loadu_pd(y + 4 * half);
        __m256d s = _mm256_mul_pd(_mm256_add_pd(px, py), _mm256_set1_pd(SKEW_2D));
        __m256d xs = _mm256_add_pd(px, s);
        __m256d ys = _mm256_add_pd(py, s);
        // Adding +0 turns a floored -0 into the +0 that fast_floor's integer converts back to.
        __m256d xb = _mm256_add_pd(_mm256_floor_pd(xs), _mm256_setzero_pd());
        __m256d yb = _mm256_add_pd(_mm256_floor_pd(ys), _mm256_setzero_pd());
        __m256d in_range =
            _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(xb, lowest, _CMP_GE_OQ), _mm256_cmp_pd(xb, highest, _CMP_LE_OQ)),
                          _mm256_and_pd(_mm256_cmp_pd(yb, lowest, _CMP_GE_OQ), _mm256_cmp_pd(yb, highest, _CMP_LE_OQ)));
        if (_mm256_movemask_pd(in_range) != 0xF) return false;
        xi_part[half] = _mm256_cvtpd_ps(_mm256_sub_pd(xs, xb));
        yi_part[half] = _mm256_cvtpd_ps(_mm256_sub_pd(ys, yb));
        xsbp[half] = multiply_64(_mm256_cvtepi32_epi64(_mm256_cvttpd_epi32(xb)), PRIME_X);
        ysbp[half] = multiply_64(_mm256_cvtepi32_epi64(_mm256_cvttpd_epi32(yb)), PRIME_Y);
    }
    __m256 xi = _mm256_set_m128(xi_part[1], xi_part[0]);
    __m256 yi = _mm256_set_m128(yi_part[1], yi_part[0]);
    __m256 t = _mm256_mul_ps(_mm256_add_ps(xi, yi), _mm256_set1_ps(UNSKEW_2D));
    __m256 dx0 = _mm256_add_ps(xi, t);
    __m256 dy0 = _mm256_add_ps(yi, t);
    // Lanes whose third vertex is (xsb, ysb + 1); the others take (xsb + 1, ysb).
    __m256 upper = _mm256_cmp_ps(dy0, dx0, _CMP_GT_OQ);

    const __m256i seeds = _mm256_set1_epi64x(seed);
    const __m256i prime_x = _mm256_set1_epi64x(static_cast<int64_t>(PRIME_X));
    const __m256i prime_y = _mm256_set1_epi64x(static_cast<int64_t>(PRIME_Y));
    __m256i index[3][2];
    for (int half = 0; half < 2; half++) {
        __m128i upper_half = half == 0 ? _mm256_castsi256_si128(_mm256_castps_si256(upper))
                                       : _mm256_extracti128_si256(_mm256_castps_si256(upper), 1);
        __m256i upper_64 = _mm256_cvtepi32_epi64(upper_half);
        index[0][half] = gradient_index(seeds, xsbp[half], ysbp[half]);
        index[1][half] =
            gradient_index(seeds, _mm256_add_epi64(xsbp[half], prime_x), _mm256_add_epi64(ysbp[half], prime_y));
        index[2][half] = gradient_index(seeds, _mm256_add_epi64(xsbp[half], _mm256_andnot_si256(upper_64, prime_x)),
                                        _mm256_add_epi64(ysbp[half], _mm256_and_si256(upper_64, prime_y)));
    }

    const __m256 zero = _mm256_setzero_ps();
    __m256 a0 = distance_falloff(dx0, dy0);
    __m256 value = _mm256_and_ps(_mm256_cmp_ps(a0, zero, _CMP_GT_OQ),
                                 attenuated(a0, gradient(pack_low_halves(index[0][0], index[0][1]), dx0, dy0)));

    __m256 a1 = _mm256_add_ps(
        _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(SECOND_VERTEX_SLOPE), t), _mm256_set1_ps(SECOND_VERTEX_OFFSET)), a0);
    __m256 dx1 = _mm256_sub_ps(dx0, _mm256_set1_ps(DIAGONAL_OFFSET));
    __m256 dy1 = _mm256_sub_ps(dy0, _mm256_set1_ps(DIAGONAL_OFFSET));
    __m256 with1 = _mm256_add_ps(value, attenuated(a1, gradient(pack_low_halves(index[1][0], index[1][1]), dx1, dy1)));
    // A blend, not an added zero: adding +0 would turn a -0 value into +0.
    value = _mm256_blendv_ps(value, with1, _mm256_cmp_ps(a1, zero, _CMP_GT_OQ));

    const __m256 unskew = _mm256_set1_ps(UNSKEW_2D);
    const __m256 side = _mm256_set1_ps(SIDE_OFFSET);
    __m256 dx2 = _mm256_blendv_ps(_mm256_sub_ps(dx0, side), _mm256_sub_ps(dx0, unskew), upper);
    __m256 dy2 = _mm256_blendv_ps(_mm256_sub_ps(dy0, unskew), _mm256_sub_ps(dy0, side), upper);
    __m256 a2 = distance_falloff(dx2, dy2);
    __m256 with2 = _mm256_add_ps(value, attenuated(a2, gradient(pack_low_halves(index[2][0], index[2][1]), dx2, dy2)));
    value = _mm256_blendv_ps(value, with2, _mm256_cmp_ps(a2, zero, _CMP_GT_OQ));

    _mm256_storeu_ps(out, value);
    return true;
}

}  // namespace
#endif

#if NOISE_WASM_BATCH
namespace {

// 1.5 × 2^52: an integral f64 of magnitude below 2^51 plus this is exact, with the integer in its low bits.
constexpr double INTEGER_BIAS = 0x1.8p52;

// The value, hidden from the optimiser: a splatted constant that it widens ahead of time turns WebAssembly's
// 32 by 32 bit product into a full 64-bit one, three times the work.
v128_t opaque(v128_t value) {
    __asm__("" : "+r"(value));
    return value;
}

// a × b modulo 2^64 for a in four signed 32-bit lanes, as two pairs of 64-bit lanes: a 32 by 32 bit
// product for the low part of b and a 32-bit one for the high part, where WebAssembly's 64-bit
// multiplication takes three of each kind.
void wasm_multiply_small(v128_t a, uint64_t b, v128_t product[2]) {
    // b's low half as a signed number, its high half then one more when that is negative.
    const int32_t b_low = static_cast<int32_t>(static_cast<uint32_t>(b));
    const uint32_t b_high = static_cast<uint32_t>(b >> 32) + (b_low < 0 ? 1u : 0u);
    const v128_t low = opaque(wasm_i32x4_splat(b_low));
    const v128_t high = wasm_i32x4_mul(a, wasm_i32x4_splat(static_cast<int32_t>(b_high)));
    const v128_t zero = wasm_i32x4_splat(0);
    product[0] = wasm_i64x2_add(wasm_i64x2_extmul_low_i32x4(a, low), wasm_i32x4_shuffle(zero, high, 0, 4, 1, 5));
    product[1] = wasm_i64x2_add(wasm_i64x2_extmul_high_i32x4(a, low), wasm_i32x4_shuffle(zero, high, 2, 6, 3, 7));
}

// grad_2d's table position, as a byte offset, for four vertices whose hashing inputs lie in two pairs of
// 64-bit lanes: one lane of the result each, in order.
v128_t wasm_gradient_offset(v128_t seed, const v128_t xsvp[2], const v128_t ysvp[2]) {
    const v128_t low = wasm_v128_xor(wasm_v128_xor(seed, xsvp[0]), ysvp[0]);
    const v128_t high = wasm_v128_xor(wasm_v128_xor(seed, xsvp[1]), ysvp[1]);
    // The hash from 32-bit halves: the full product of the low halves, then the high half of the hash
    // gets the two cross products.
    const v128_t a_low = wasm_i32x4_shuffle(low, high, 0, 2, 4, 6);
    const v128_t a_high = wasm_i32x4_shuffle(low, high, 1, 3, 5, 7);
    const v128_t m_low = opaque(wasm_i32x4_splat(static_cast<int32_t>(static_cast<uint32_t>(HASH_MULTIPLIER))));
    const v128_t m_high = wasm_i32x4_splat(static_cast<int32_t>(HASH_MULTIPLIER >> 32));
    const v128_t p_01 = wasm_u64x2_extmul_low_u32x4(a_low, m_low);
    const v128_t p_23 = wasm_u64x2_extmul_high_u32x4(a_low, m_low);
    const v128_t h_low = wasm_i32x4_shuffle(p_01, p_23, 0, 2, 4, 6);
    const v128_t h_high = wasm_i32x4_add(wasm_i32x4_shuffle(p_01, p_23, 1, 3, 5, 7),
                                         wasm_i32x4_add(wasm_i32x4_mul(a_low, m_high), wasm_i32x4_mul(a_high, m_low)));
    // The high half shifted arithmetically by 26 has the low bits of the 64-bit shift by 58.
    const v128_t i = wasm_v128_and(wasm_v128_xor(h_low, wasm_i32x4_shr(h_high, 26)), wasm_i32x4_splat(0xFE));
    return wasm_i32x4_shl(i, 2);
}

// grad_2d for four vertices at the given byte offsets. WebAssembly has no gather: each (gx, gy) pair is
// read as one 64-bit lane, then the pairs are sorted into components.
v128_t wasm_gradient(v128_t offset, v128_t dx, v128_t dy) {
    const unsigned char* g = reinterpret_cast<const unsigned char*>(GRADIENTS_2D.values);
    const v128_t pairs_01 = wasm_v128_load64_lane(g + wasm_u32x4_extract_lane(offset, 1),
                                                  wasm_v128_load64_zero(g + wasm_u32x4_extract_lane(offset, 0)), 1);
    const v128_t pairs_23 = wasm_v128_load64_lane(g + wasm_u32x4_extract_lane(offset, 3),
                                                  wasm_v128_load64_zero(g + wasm_u32x4_extract_lane(offset, 2)), 1);
    const v128_t gx = wasm_i32x4_shuffle(pairs_01, pairs_23, 0, 2, 4, 6);
    const v128_t gy = wasm_i32x4_shuffle(pairs_01, pairs_23, 1, 3, 5, 7);
    return wasm_f32x4_add(wasm_f32x4_mul(gx, dx), wasm_f32x4_mul(gy, dy));
}

v128_t wasm_attenuated(v128_t a, v128_t contribution) {
    const v128_t a2 = wasm_f32x4_mul(a, a);
    return wasm_f32x4_mul(wasm_f32x4_mul(a2, a2), contribution);
}

v128_t wasm_distance_falloff(v128_t dx, v128_t dy) {
    return wasm_f32x4_sub(wasm_f32x4_sub(wasm_f32x4_splat(RSQUARED_2D), wasm_f32x4_mul(dx, dx)),
                          wasm_f32x4_mul(dy, dy));
}

// noise_2d at four points, step for step as the scalar code and as the AVX2 batch; false (and nothing
// written) when a lattice coordinate's magnitude passes 2^31 - 1, beyond the 32-bit lanes it is hashed in.
bool noise_2d_4_wasm(int64_t seed, const double* x, const double* y, float* out) {
    const v128_t limit = wasm_f64x2_splat(2147483647.0);
    const v128_t bias = wasm_f64x2_splat(INTEGER_BIAS);
    v128_t in_range = wasm_i64x2_splat(-1);
    v128_t xi_part[2];
    v128_t yi_part[2];
    v128_t xm[2];
    v128_t ym[2];
    for (int half = 0; half < 2; half++) {
        const v128_t px = wasm_v128_load(x + 2 * half);
        const v128_t py = wasm_v128_load(y + 2 * half);
        const v128_t s = wasm_f64x2_mul(wasm_f64x2_add(px, py), wasm_f64x2_splat(SKEW_2D));
        const v128_t xs = wasm_f64x2_add(px, s);
        const v128_t ys = wasm_f64x2_add(py, s);
        // The floors, biased: the integers in the low 32 bits, and unbiased the +0 (never -0) that
        // fast_floor's integer converts back to.
        xm[half] = wasm_f64x2_add(wasm_f64x2_floor(xs), bias);
        ym[half] = wasm_f64x2_add(wasm_f64x2_floor(ys), bias);
        const v128_t xb = wasm_f64x2_sub(xm[half], bias);
        const v128_t yb = wasm_f64x2_sub(ym[half], bias);
        in_range = wasm_v128_and(in_range, wasm_v128_and(wasm_f64x2_le(wasm_f64x2_abs(xb), limit),
                                                         wasm_f64x2_le(wasm_f64x2_abs(yb), limit)));
        xi_part[half] = wasm_f32x4_demote_f64x2_zero(wasm_f64x2_sub(xs, xb));
        yi_part[half] = wasm_f32x4_demote_f64x2_zero(wasm_f64x2_sub(ys, yb));
    }
    if (!wasm_i64x2_all_true(in_range)) return false;
    v128_t xsbp[2];
    v128_t ysbp[2];
    wasm_multiply_small(wasm_i32x4_shuffle(xm[0], xm[1], 0, 2, 4, 6), PRIME_X, xsbp);
    wasm_multiply_small(wasm_i32x4_shuffle(ym[0], ym[1], 0, 2, 4, 6), PRIME_Y, ysbp);
    const v128_t xi = wasm_i64x2_shuffle(xi_part[0], xi_part[1], 0, 2);
    const v128_t yi = wasm_i64x2_shuffle(yi_part[0], yi_part[1], 0, 2);
    const v128_t t = wasm_f32x4_mul(wasm_f32x4_add(xi, yi), wasm_f32x4_splat(UNSKEW_2D));
    const v128_t dx0 = wasm_f32x4_add(xi, t);
    const v128_t dy0 = wasm_f32x4_add(yi, t);
    // Lanes whose third vertex is (xsb, ysb + 1); the others take (xsb + 1, ysb).
    const v128_t upper = wasm_f32x4_gt(dy0, dx0);

    const v128_t seeds = wasm_i64x2_splat(seed);
    const v128_t prime_x = wasm_i64x2_splat(static_cast<int64_t>(PRIME_X));
    const v128_t prime_y = wasm_i64x2_splat(static_cast<int64_t>(PRIME_Y));
    // The hashing inputs of the second vertex, then of the third.
    v128_t xsvp[2][2];
    v128_t ysvp[2][2];
    for (int half = 0; half < 2; half++) {
        const v128_t upper_64 = half == 0 ? wasm_i64x2_extend_low_i32x4(upper) : wasm_i64x2_extend_high_i32x4(upper);
        xsvp[0][half] = wasm_i64x2_add(xsbp[half], prime_x);
        ysvp[0][half] = wasm_i64x2_add(ysbp[half], prime_y);
        xsvp[1][half] = wasm_i64x2_add(xsbp[half], wasm_v128_andnot(prime_x, upper_64));
        ysvp[1][half] = wasm_i64x2_add(ysbp[half], wasm_v128_and(prime_y, upper_64));
    }

    const v128_t zero = wasm_f32x4_splat(0.0f);
    const v128_t a0 = wasm_distance_falloff(dx0, dy0);
    v128_t value = wasm_v128_and(wasm_f32x4_gt(a0, zero),
                                 wasm_attenuated(a0, wasm_gradient(wasm_gradient_offset(seeds, xsbp, ysbp), dx0, dy0)));

    const v128_t a1 = wasm_f32x4_add(
        wasm_f32x4_add(wasm_f32x4_mul(wasm_f32x4_splat(SECOND_VERTEX_SLOPE), t), wasm_f32x4_splat(SECOND_VERTEX_OFFSET)),
        a0);
    const v128_t dx1 = wasm_f32x4_sub(dx0, wasm_f32x4_splat(DIAGONAL_OFFSET));
    const v128_t dy1 = wasm_f32x4_sub(dy0, wasm_f32x4_splat(DIAGONAL_OFFSET));
    const v128_t with1 = wasm_f32x4_add(
        value, wasm_attenuated(a1, wasm_gradient(wasm_gradient_offset(seeds, xsvp[0], ysvp[0]), dx1, dy1)));
    // A select, not an added zero: adding +0 would turn a -0 value into +0.
    value = wasm_v128_bitselect(with1, value, wasm_f32x4_gt(a1, zero));

    const v128_t unskew = wasm_f32x4_splat(UNSKEW_2D);
    const v128_t side = wasm_f32x4_splat(SIDE_OFFSET);
    const v128_t dx2 = wasm_v128_bitselect(wasm_f32x4_sub(dx0, unskew), wasm_f32x4_sub(dx0, side), upper);
    const v128_t dy2 = wasm_v128_bitselect(wasm_f32x4_sub(dy0, side), wasm_f32x4_sub(dy0, unskew), upper);
    const v128_t a2 = wasm_distance_falloff(dx2, dy2);
    const v128_t with2 = wasm_f32x4_add(
        value, wasm_attenuated(a2, wasm_gradient(wasm_gradient_offset(seeds, xsvp[1], ysvp[1]), dx2, dy2)));
    value = wasm_v128_bitselect(with2, value, wasm_f32x4_gt(a2, zero));

    wasm_v128_store(out, value);
    return true;
}

}  // namespace
#endif

}  // namespace noise
