// float_bits.h: comparing floats by their bits, with both values and bit patterns in the message.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <string>

inline std::string describe(float f) {
    char text[64];
    std::snprintf(text, sizeof text, "%.9g (0x%08X)", f, std::bit_cast<uint32_t>(f));
    return text;
}

inline testing::AssertionResult same_bits(float actual, float expected) {
    if (std::bit_cast<uint32_t>(actual) == std::bit_cast<uint32_t>(expected)) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "got " << describe(actual) << ", want " << describe(expected);
}
