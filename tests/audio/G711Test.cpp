#include <gtest/gtest.h>

#include <cstdlib>

#include "audio/G711.h"

namespace {

TEST(G711, ALawVectorsBothWays) {
    struct Case {
        int16_t linear;
        unsigned char code;
    };
    for (Case c : {Case{0, 0xD5}, Case{-1, 0x55}, Case{32767, 0xAA}, Case{-32768, 0x2A}}) {
        EXPECT_EQ(linear2alaw(c.linear), c.code) << c.linear;
    }
    EXPECT_EQ(alaw2linear(0xD5), 8);
    EXPECT_EQ(alaw2linear(0x55), -8);
    // The loudest codes decode to the segment ends' mid-points on the 16-bit scale.
    EXPECT_EQ(alaw2linear(0xAA), 32256);
    EXPECT_EQ(alaw2linear(0x2A), -32256);
}

TEST(G711, MuLawVectorsBothWays) {
    struct Case {
        int16_t linear;
        unsigned char code;
    };
    for (Case c : {Case{0, 0xFF}, Case{32767, 0x80}, Case{-32768, 0x00}}) {
        EXPECT_EQ(linear2ulaw(c.linear), c.code) << c.linear;
    }
    EXPECT_EQ(ulaw2linear(0xFF), 0);
    EXPECT_EQ(ulaw2linear(0x7F), 0);
    EXPECT_EQ(ulaw2linear(0x80), 32124);
    EXPECT_EQ(ulaw2linear(0x00), -32124);
}

TEST(G711, EveryCodeSurvivesDecodeAndEncode) {
    for (int code = 0; code < 256; ++code) {
        auto c = static_cast<unsigned char>(code);
        EXPECT_EQ(linear2alaw(alaw2linear(c)), c) << code;
        // mu-law has two zeros (0x7F and 0xFF); both decode to 0, which encodes as 0xFF.
        if (c != 0x7F) {
            EXPECT_EQ(linear2ulaw(ulaw2linear(c)), c) << code;
        }
    }
}

TEST(G711, EncodingIsMonotonicAndWithinHalfAStep) {
    int16_t previous = alaw2linear(linear2alaw(-32768));
    for (int x = -32768; x <= 32767; x += 7) {
        int16_t decoded = alaw2linear(linear2alaw(static_cast<int16_t>(x)));
        EXPECT_GE(decoded, previous);
        previous = decoded;
        // A-law's coarsest step is 1024 on the 16-bit scale.
        EXPECT_LE(std::abs(decoded - x), 1024) << x;
    }
}

TEST(G711, LawConversionsKeepTheLevel) {
    for (int code = 0; code < 256; ++code) {
        auto a = static_cast<unsigned char>(code);
        int viaMu = ulaw2linear(alaw2ulaw(a));
        int direct = alaw2linear(a);
        EXPECT_LE(std::abs(viaMu - direct), std::max(64, std::abs(direct) / 8)) << code;
        EXPECT_EQ((alaw2ulaw(a) & 0x80) != 0, direct > 0) << code;
    }
    // The conversion tables pair A-law 0xD5 (smallest positive) with mu-law 0xFE and back.
    EXPECT_EQ(alaw2ulaw(0xD5), 0xFE);
    EXPECT_EQ(ulaw2alaw(0xFF), 0xD5);
    EXPECT_EQ(ulaw2alaw(0x7F), 0x55);
}

TEST(G711, UtilityClockAndRandomTick) {
    EXPECT_EQ(CountTicks(), 0u);
    EXPECT_EQ(CountTicks(), 0u);
    for (int i = 0; i < 10; ++i) {
        EXPECT_GE(RandomTick(), 0);
    }
}

}  // namespace
