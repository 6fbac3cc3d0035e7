// loader_gfx's own pictures as the build makes them from their drawings: where the logo writes
// and how much, so that the console's text printed during the splash stays readable, and the
// panels drawn opaque.
#include "loader_gfx/sprites.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

constexpr u32 kLogoWords = LOGO_WIDTH / 2; // a row of the logo
constexpr u32 kPanelWords = PANEL_WIDTH / 2 * PANEL_HEIGHT;

TEST(Pictures, TheLogoIsLightAndStandsRightOfTheConsolesText) {
    u32 written = 0;
    u32 top = ~u32{0};
    u32 bottom = 0;
    u32 left = ~u32{0};
    u32 right = 0;
    for (u32 i = 0; i < LOGO_HEIGHT * kLogoWords; ++i) {
        if (logo_Bitmap[i] == COLOUR_KEY) {
            continue;
        }
        ++written;
        top = std::min(top, i / kLogoWords);
        bottom = std::max(bottom, i / kLogoWords);
        left = std::min(left, i % kLogoWords);
        right = std::max(right, i % kLogoWords);
    }
    // About 16,000 words written a frame, within rows 44-482 and word columns 62-257, the part
    // of the canvas that every TV mode shows.
    EXPECT_GE(written, 15000u);
    EXPECT_LE(written, 17000u);
    EXPECT_GE(top, 44u);
    EXPECT_LE(bottom, 482u);
    EXPECT_GE(left, 62u);
    EXPECT_LE(right, 257u);
    // Right of pixel 400 (console column 50): the messages printed during a splash wait start
    // at the left and stay left of it.
    EXPECT_GE(left, 200u);
    // Above the last row of the 480-line modes, so that all of it shows there too.
    EXPECT_LT(bottom, 480u);
}

TEST(Pictures, ThePanelsHaveNoKeyWord) {
    for (const u32* panel : {b1_Bitmap, b2_Bitmap}) {
        EXPECT_EQ(std::count(panel, panel + kPanelWords, COLOUR_KEY), 0);
    }
}

} // namespace
