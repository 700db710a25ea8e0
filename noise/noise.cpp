// noise.cpp: OpenSimplex2 (standard variant) in two dimensions, f32 with 64-bit lattice hashing.
// Constants are written from their bits and every step rounds on its own: saved chunks depend on it.
#include "noise/noise.h"

#include <bit>
#include <cstddef>

namespace noise {
namespace {

constexpr double SKEW_2D = std::bit_cast<double>(0x3FD76CF5D0B0995Bull);
constexpr float UNSKEW_2D = std::bit_cast<float>(0xBE58658Cu);
constexpr float RSQUARED_2D = std::bit_cast<float>(0x3F000000u);
constexpr float SECOND_VERTEX_SLOPE = std::bit_cast<float>(0xC049E69Du);
constexpr float SECOND_VERTEX_OFFSET = std::bit_cast<float>(0xBF2AAAABu);
constexpr float DIAGONAL_OFFSET = std::bit_cast<float>(0x3F13CD3Au);
constexpr float SIDE_OFFSET = std::bit_cast<float>(0x3F49E69Du);

constexpr uint64_t PRIME_X = 0x5205402B9270C86Full;
constexpr uint64_t PRIME_Y = 0x598CD327003817B5ull;
constexpr uint64_t HASH_MULTIPLIER = 0x53A3F72DEEC546F5ull;

// The six gradient component magnitudes, already divided by the normaliser.
constexpr float M1 = std::bit_cast<float>(0x4218D2DAu);
constexpr float M2 = std::bit_cast<float>(0x42B87975u);
constexpr float M3 = std::bit_cast<float>(0x4150804Du);
constexpr float M4 = std::bit_cast<float>(0x42C5F72Au);
constexpr float M5 = std::bit_cast<float>(0x42731B78u);
constexpr float M6 = std::bit_cast<float>(0x429E696Cu);

constexpr float DIRECTIONS_2D[48] = {
    M1, M2,  M2, M1,  M2, -M1,  M1, -M2,  -M1, -M2,  -M2, -M1,  -M2, M1,  -M1, M2,
    M3, M4,  M5, M6,  M6, M5,  M4, M3,  M4, -M3,  M6, -M5,  M5, -M6,  M3, -M4,
    -M3, -M4,  -M5, -M6,  -M6, -M5,  -M4, -M3,  -M4, M3,  -M6, M5,  -M5, M6,  -M3, M4,
};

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
        value = ((a0 * a0) * (a0 * a0)) * grad_2d(seed, static_cast<int64_t>(xsbp), static_cast<int64_t>(ysbp), dx0, dy0);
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
        value += ((a2 * a2) * (a2 * a2)) * grad_2d(seed, static_cast<int64_t>(xsvp), static_cast<int64_t>(ysvp), dx2, dy2);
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

}  // namespace noise
