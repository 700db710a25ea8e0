// Text forms shared by diagnostics and the overlay.
#include <gtest/gtest.h>

#include <string>

#include "core/player.h"
#include "core/terrain.h"
#include "core/text.h"
#include "core/tiles.h"

using namespace game;

namespace {

TEST(Text, Vec2iReadsAsItsRecord) {
    EXPECT_EQ(to_text(Vec2i{12, -3}), "Vec2i{x = 12, y = -3}");
    EXPECT_EQ(to_text(Vec2i{0, 0}), "Vec2i{x = 0, y = 0}");
    EXPECT_EQ(to_text(Vec2i{INT64_MIN, INT64_MAX}), "Vec2i{x = -9223372036854775808, y = 9223372036854775807}");
}

TEST(Text, EnumerationsReadByName) {
    // EXPECT_STREQ compares characters; EXPECT_EQ on two char pointers would compare addresses.
    EXPECT_STREQ(to_text(NOTHING), "NOTHING");
    EXPECT_STREQ(to_text(SOLID), "SOLID");
    EXPECT_STREQ(to_text(FOLIAGE), "FOLIAGE");
    EXPECT_STREQ(to_text(WATER), "WATER");
    // A value without an enumerator reads as its number.
    EXPECT_STREQ(to_text(static_cast<TileType>(9)), "9");
    EXPECT_STREQ(to_text(TREE), "TREE");
    EXPECT_STREQ(to_text(INTERACT), "INTERACT");
    EXPECT_STREQ(to_text(ATTACK), "ATTACK");
    EXPECT_STREQ(to_text(STEAL), "STEAL");
    EXPECT_STREQ(to_text(RIGHT), "RIGHT");
    EXPECT_STREQ(to_text(DESERT), "DESERT");
}

// A returned pointer keeps its text for three further calls; the fourth writes over it. Callers
// that need the text longer must copy it.
TEST(Text, FormatUsesFourBuffersInTurnAndCutsAt1023Bytes) {
    const char* a = text_format("%d", 1);
    const char* b = text_format("%d", 2);
    const char* c = text_format("%d", 3);
    const char* d = text_format("%d", 4);
    // These checks have to run before the fifth call, while a still reads "1".
    EXPECT_STREQ(a, "1");
    EXPECT_STREQ(d, "4");
    EXPECT_TRUE(a != b && b != c && c != d);
    // Compares addresses, not text: the fifth call hands out the first buffer again, so a now
    // reads "5".
    EXPECT_EQ(text_format("%d", 5), a);
    const std::string long_line(2000, 'x');
    // Of 2000 characters the first 1023 remain. Wrapping the result in std::string makes this a
    // comparison of content.
    EXPECT_EQ(std::string(text_format("%s", long_line.c_str())), long_line.substr(0, 1023));
    EXPECT_STREQ(text_format("(%.0f,%.0f)", -1.0f, 32.0f), "(-1,32)");
}

}  // namespace
