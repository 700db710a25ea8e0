// float_bits.h: comparing floats by their bits, with both values and bit patterns in the message.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

// The compiler's own cast, since not every C++ library we build the tests with has std::bit_cast yet.
inline uint32_t bits_of(float f) { return __builtin_bit_cast(uint32_t, f); }
inline float float_of_bits(uint32_t bits) { return __builtin_bit_cast(float, bits); }

inline std::string describe(float f) {
    char text[64];
    std::snprintf(text, sizeof text, "%.9g (0x%08X)", f, bits_of(f));
    return text;
}

inline testing::AssertionResult same_bits(float actual, float expected) {
    if (bits_of(actual) == bits_of(expected)) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "got " << describe(actual) << ", want " << describe(expected);
}
