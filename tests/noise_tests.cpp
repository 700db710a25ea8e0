// noise_tests.cpp: noise_2d against reference bits, its signed zeros, its floor and its range.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "noise/noise.h"
#include "tests/float_bits.h"

namespace {

TEST(Noise, MatchesReferenceBits) {
    struct Case {
        int64_t seed;
        double x, y;
        uint32_t bits;
    };
    const Case cases[] = {
        {0, 0.5, 0.25, 0x3EE6FC74},
        {10172020, 0.5, 0.25, 0xBD129F1E},
        {10172020, -12.3, 45.6, 0x3F354F15},
        {1, 100.0, 200.0, 0x3EF90761},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "seed " << c.seed << " at (" << c.x << ", " << c.y << ")");
        EXPECT_TRUE(same_bits(noise::noise_2d(c.seed, c.x, c.y), float_of_bits(c.bits)));
    }
}

// The vertex (0, 0) alone reaches the origin, with a zero offset: the sign of the zero is the sign
// of its gradient's products.
TEST(Noise, OriginIsZeroWithTheGradientsSign) {
    struct Case {
        int64_t seed;
        float expected;
    };
    const Case cases[] = {{0, +0.0f}, {2, +0.0f},  {10172020, +0.0f}, {1, -0.0f},
                          {3, -0.0f}, {-1, -0.0f}, {12345, -0.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "seed " << c.seed);
        EXPECT_TRUE(same_bits(noise::noise_2d(c.seed, 0.0, 0.0), c.expected));
    }
}

TEST(Noise, FastFloorRoundsTowardMinusInfinity) {
    struct Case {
        double x;
        int64_t expected;
    };
    const Case cases[] = {
        {-0.5, -1},
        {-2.0, -2},
        {2.7, 2},
        {0.0, 0},
        {-0.0, 0},
        {-1e-300, -1},
        {0.9999999999999999, 0},
        {-4503599627370495.5, -4503599627370496},
        {1e18, 1000000000000000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "x = " << c.x);
        EXPECT_EQ(noise::fast_floor(c.x), c.expected);
    }
}

// A floor that truncated would shift the lattice by one cell on the negative side and tear a seam
// along both axes; floored, neighbouring points across 0 stay close.
TEST(Noise, ContinuesAcrossTheAxes) {
    const double eps = 1e-7;
    for (double t = -3.0; t <= 3.0; t += 0.37) {
        SCOPED_TRACE(testing::Message() << "t = " << t);
        EXPECT_NEAR(noise::noise_2d(10172020, eps, t), noise::noise_2d(10172020, -eps, t), 1e-3);
        EXPECT_NEAR(noise::noise_2d(10172020, t, eps), noise::noise_2d(10172020, t, -eps), 1e-3);
    }
}

// Seeds at the ends of the range and wrapped offsets only change the hash; the values stay in
// [-1, 1] and come close to both ends, which a wrong gradient table or normaliser would not.
TEST(Noise, StaysWithinUnitRangeForAnySeed) {
    const int64_t seeds[] = {0, -1, INT64_MIN, INT64_MAX, 10172020};
    for (int64_t seed : seeds) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        float lowest = 0.0f;
        float highest = 0.0f;
        for (int i = -300; i < 300; i++) {
            for (int j = -300; j < 300; j++) {
                float value = noise::noise_2d(seed, i * 0.0713, j * 0.0713);
                lowest = std::fmin(lowest, value);
                highest = std::fmax(highest, value);
            }
        }
        EXPECT_GE(lowest, -1.0f);
        EXPECT_LE(highest, 1.0f);
        EXPECT_LT(lowest, -0.95f);
        EXPECT_GT(highest, 0.95f);
    }
}

// The batch must give noise_2d's bits at every point: tile coordinates at the game's scales, far
// away, on lattice lines and diagonals, signed zeros, lattice coordinates past 32 bits (which the
// vector path hands back to the scalar one), and counts that leave a tail.
TEST(NoiseBatch, GivesTheBitsOfSingleCalls) {
    std::vector<double> xs;
    std::vector<double> ys;
    auto add = [&](double x, double y) {
        xs.push_back(x);
        ys.push_back(y);
    };
    const double scales[] = {0.0008, 0.007, 0.025, 0.07, 0.2, 1.0};
    uint64_t state = 12345;
    for (double scale : scales) {
        for (int k = 0; k < 2000; k++) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            int64_t range = k < 1000 ? 300 : 6400000;  // near the origin, then chunks out to +-100000
            auto x = static_cast<int64_t>((state >> 33) % (2 * range)) - range;
            auto y = static_cast<int64_t>((state >> 2) % (2 * range)) - range;
            add(static_cast<double>(x) * scale, static_cast<double>(y) * scale);
        }
    }
    for (int k = -20; k <= 20; k++) {
        add(k * 0.5, k * 0.5);
        add(k, 0.0);
        add(-0.0, k * 0.25);
        add(k * 0.25, -0.0);
    }
    add(-0.0, -0.0);
    add(0.0, 0.0);
    // Each far point alone among ordinary ones, so that it decides the path of its group of eight.
    const double far[][2] = {{3e9, 1.5}, {-1.5, -2.2e9}, {1e12, -7e11}, {2147483647.25, 0.0}, {-2147483648.75, 0.0}};
    for (const auto& point : far) {
        add(point[0], point[1]);
        for (int k = 1; k < 8; k++) add(k * 0.3, k * -0.7);
    }

    const int64_t seeds[] = {0, -1, INT64_MIN, INT64_MAX, 10172020};
    for (int64_t seed : seeds) {
        for (size_t count : {xs.size(), xs.size() - 3, size_t{7}, size_t{0}}) {
            std::vector<float> out(count + 1, 42.0f);
            noise::noise_2d_batch(seed, xs.data(), ys.data(), out.data(), count);
            for (size_t k = 0; k < count; k++) {
                ASSERT_TRUE(same_bits(out[k], noise::noise_2d(seed, xs[k], ys[k])))
                    << "seed " << seed << " point " << k << " (" << xs[k] << ", " << ys[k] << ") of " << count;
            }
            EXPECT_EQ(out[count], 42.0f) << "wrote past the end";
        }
    }
}

}  // namespace
