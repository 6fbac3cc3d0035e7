// The conversion of RGBA pixels to frame-buffer words, and loader_gfx's pictures as the build
// converted them.
#include "loader_gfx/sprites.h"
#include "tools/picture/ycbcr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

struct Colour {
    const char* name;
    u8 r, g, b;
    u32 word; // the pair of two such pixels
};

// BT.601 at video levels: black 16, white 235, chroma 128 for grey; the primaries as the sample
// programs paint them (their words were worked out from the same matrix by hand).
const Colour kColours[] = {
    {"Black", 0, 0, 0, 0x10801080},  {"White", 255, 255, 255, 0xEB80EB80},
    {"Red", 255, 0, 0, 0x515A51F0},  {"Green", 0, 255, 0, 0x91369122},
    {"Blue", 0, 0, 255, 0x29F0296E}, {"Grey", 128, 128, 128, 0x7E807E80},
};

class Convert : public testing::TestWithParam<Colour> {};

TEST_P(Convert, OpaquePairOfOneColour) {
    const Colour& c = GetParam();
    const u8 px[4] = {c.r, c.g, c.b, 255};
    EXPECT_EQ(picture::pair_word(px, px), c.word);
}

INSTANTIATE_TEST_SUITE_P(Colours, Convert, testing::ValuesIn(kColours),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Convert, PairTakesEachLumaAndTheMeanChroma) {
    const u8 red[4] = {255, 0, 0, 255};
    const u8 blue[4] = {0, 0, 255, 255};
    // Luma 81 and 41; Cb (90 + 240) / 2 = 165, Cr (240 + 110) / 2 = 175.
    EXPECT_EQ(picture::pair_word(red, blue), 0x51A529AFu);
}

TEST(Convert, TransparentOnlyWhenBothPixelsAre) {
    const u8 clear[4] = {255, 255, 255, 0};
    const u8 faint[4] = {255, 255, 255, 127};
    const u8 white[4] = {255, 255, 255, 255};
    EXPECT_EQ(picture::pair_word(clear, faint), COLOUR_KEY);
    // One pixel shown: the other is composited over black; half alpha gives half the level.
    EXPECT_EQ(picture::pair_word(clear, white), 0x1080EB80u);
    const u8 half[4] = {255, 255, 255, 128};
    EXPECT_EQ(picture::pair_word(half, half) >> 24, 16u + (219u * 128 + 127) / 255);
}

TEST(Convert, NoColourGivesTheKey) {
    // The key's luma 4 is below video black: every colour's luma is 16 or more.
    for (int v = 0; v < 256; v += 5) {
        const auto y = picture::rgb_to_ycbcr(static_cast<u8>(v), 0, static_cast<u8>(255 - v));
        EXPECT_GE(y.y, 16);
        EXPECT_LE(y.cb, 240);
        EXPECT_GE(y.cr, 16);
    }
}

TEST(Convert, PictureIsRowsOfPairs) {
    // 4 x 2 pixels: each row two words, left to right, rows top to bottom.
    std::vector<u8> rgba;
    for (const u8 v : {0, 0, 255, 255, 255, 255, 0, 0}) {
        rgba.insert(rgba.end(), {v, v, v, 255});
    }
    EXPECT_EQ(picture::picture_words(rgba, 4, 2),
              (std::vector<u32>{0x10801080, 0xEB80EB80, 0xEB80EB80, 0x10801080}));
}

// The program's pictures, as the build made them from its drawings: the first half of each is
// its rows of words (two pixels a word), the second half zero.
TEST(Pictures, LogoLiesWithinItsRowsAndWordColumns) {
    constexpr u32 kWords = LOGO_WIDTH / 2;
    u32 shown = 0;
    for (u32 r = 0; r < LOGO_HEIGHT; ++r) {
        for (u32 c = 0; c < kWords; ++c) {
            if (logo_Bitmap[r * kWords + c] != COLOUR_KEY) {
                ++shown;
                EXPECT_TRUE(r >= 44 && r <= 482 && c >= 62 && c <= 257) << r << ", " << c;
            }
        }
    }
    EXPECT_GT(shown, 10000u);
    for (u32 i = kWords * LOGO_HEIGHT; i < LOGO_WIDTH * LOGO_HEIGHT; ++i) {
        ASSERT_EQ(logo_Bitmap[i], 0u) << i;
    }
}

TEST(Pictures, LogoIsLightAndStandsRightOfTheConsolesText) {
    constexpr u32 kWords = LOGO_WIDTH / 2;
    u32 written = 0;
    u32 left = kWords;
    u32 bottom = 0;
    for (u32 i = 0; i < kWords * LOGO_HEIGHT; ++i) {
        if (logo_Bitmap[i] != COLOUR_KEY) {
            ++written;
            left = std::min(left, i % kWords);
            bottom = std::max(bottom, i / kWords);
        }
    }
    // About 16,000 words written a frame, so that the splash hides little of the text under it.
    EXPECT_GE(written, 15000u);
    EXPECT_LE(written, 17000u);
    // Right of pixel 400 (console column 50): the messages printed during a splash wait start
    // at the left and stay left of it. Above the 480-line modes' last row: all of it shows there.
    EXPECT_GE(left, 200u);
    EXPECT_LT(bottom, 480u);
}

TEST(Pictures, PanelsHoldNoKeyWord) {
    constexpr u32 kHalf = PANEL_WIDTH / 2 * PANEL_HEIGHT;
    for (const u32* panel : {b1_Bitmap, b2_Bitmap}) {
        for (u32 i = 0; i < kHalf; ++i) {
            ASSERT_NE(panel[i], COLOUR_KEY) << i;
        }
        for (u32 i = kHalf; i < 2 * kHalf; ++i) {
            ASSERT_EQ(panel[i], 0u) << i;
        }
    }
}

} // namespace
