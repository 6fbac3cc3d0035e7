// loader_gfx's blitters on the simulated console's memory: the colour key, the word columns,
// the source index of a frame, the panels around the menu's text and the frame buffer's end.
#include "loader_gfx/main.h"
#include "loader_gfx/sprites.h"
#include "platform/memory.h"
#include "sim/machine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// A frame buffer of 528 rows of 320 words at a fixed place in the first bank, with guard rows
// after it: the tests give the blitter fewer rows than there are and look below them.
constexpr u32 kFb = 0xC0100000;
constexpr u32 kRows = 528;
constexpr u32 kGuardRows = 100;
constexpr u32 kFill = 0x11223344;

class Blit : public testing::Test {
  protected:
    Blit() {
        Load_Info_Sprites();
        for (u32 i = 0; i < (kRows + kGuardRows) * 320; ++i) {
            store_be32(mem_ptr(kFb + i * 4, 4), kFill);
        }
    }
    static u32 word(u32 row, u32 col) { return load_be32(mem_ptr(kFb + (row * 320 + col) * 4, 4)); }

    sim::Machine machine_;
    sim::MachineScope scope_{machine_};
};

TEST_F(Blit, KeyWordIsLeftAloneAndAWordOneUnitOffIsWritten) {
    // One row of four words: the key, the key one unit off in its last byte, and in its first.
    const std::vector<u32> data = {COLOUR_KEY, COLOUR_KEY + 1, COLOUR_KEY ^ 0x01000000, 0};
    blit_sprite({.x = 10, .y = 3, .width = 8, .height = 1, .frame = 0, .frame_count = 1},
                data.data(), kFb, kRows);
    EXPECT_EQ(word(3, 10), kFill);
    EXPECT_EQ(word(3, 11), COLOUR_KEY + 1);
    EXPECT_EQ(word(3, 12), COLOUR_KEY ^ 0x01000000);
    EXPECT_EQ(word(3, 13), 0u);
    EXPECT_EQ(word(3, 14), kFill); // past the picture's row
    EXPECT_EQ(word(4, 10), kFill); // below it
}

TEST_F(Blit, FrameIsTakenFromItsRowsOfTheStackedData) {
    // Three frames of 2 rows of 2 words: word value = 100 * frame + 10 * row + column.
    std::vector<u32> data;
    for (u32 f = 0; f < 3; ++f) {
        for (u32 r = 0; r < 2; ++r) {
            for (u32 c = 0; c < 2; ++c) {
                data.push_back(100 * f + 10 * r + c);
            }
        }
    }
    blit_sprite({.x = 5, .y = 7, .width = 4, .height = 6, .frame = 2, .frame_count = 3},
                data.data(), kFb, kRows);
    EXPECT_EQ(word(7, 5), 200u);
    EXPECT_EQ(word(7, 6), 201u);
    EXPECT_EQ(word(8, 5), 210u);
    EXPECT_EQ(word(8, 6), 211u);
    EXPECT_EQ(word(9, 5), kFill); // one frame's rows only
}

TEST_F(Blit, OddWidthRowsStartWhereTheWholeProductHalves) {
    // Width 3: a row of one word, and row r starts at (3 * r) / 2: 0, 1, 3, 4.
    const std::vector<u32> data = {0, 1, 2, 3, 4, 5};
    blit_sprite({.x = 0, .y = 0, .width = 3, .height = 4, .frame = 0, .frame_count = 1},
                data.data(), kFb, kRows);
    EXPECT_EQ(word(0, 0), 0u);
    EXPECT_EQ(word(1, 0), 1u);
    EXPECT_EQ(word(2, 0), 3u);
    EXPECT_EQ(word(3, 0), 4u);
    EXPECT_EQ(word(0, 1), kFill);
}

// The blitters with the driver's frame buffer: the blank test pictures write 0 wherever they
// lie, so the words left at kFill are those no picture covers.
struct Mode {
    const char* name;
    u32 rows;
};

class Blitters : public Blit, public testing::WithParamInterface<Mode> {
  protected:
    Blitters() {
        mode_.xfbHeight = static_cast<u16>(GetParam().rows);
        rmode = &mode_;
        xfb = kFb;
    }
    GXRModeObj mode_ = TVNtsc480IntDf;
};

TEST_P(Blitters, PanelsLeaveTheMiddleBandAndEndAtTheLastRow) {
    BlitScreen_ELF_Selection();
    // Rows 0-499 where the frame buffer has them, nothing below its last row.
    const u32 last = GetParam().rows < 500 ? GetParam().rows : 500;
    for (const u32 r : {0u, 1u, 240u, last - 1}) {
        EXPECT_EQ(word(r, 0), 0u) << r;
        EXPECT_EQ(word(r, 99), 0u) << r;
        // The band of pixels 200-399 keeps the console's text: menu_2 starts at word 200.
        EXPECT_EQ(word(r, 100), kFill) << r;
        EXPECT_EQ(word(r, 199), kFill) << r;
        EXPECT_EQ(word(r, 200), 0u) << r;
        EXPECT_EQ(word(r, 299), 0u) << r;
        EXPECT_EQ(word(r, 300), kFill) << r;
    }
    for (u32 c = 0; c < 320; ++c) {
        EXPECT_EQ(word(last, c), kFill) << c;
    }
}

TEST_P(Blitters, LogoEndsAtTheLastRow) {
    BlitScreen();
    const u32 rows = GetParam().rows;
    EXPECT_EQ(word(0, 0), 0u);
    EXPECT_EQ(word(rows - 1, 299), 0u);
    EXPECT_EQ(word(0, 300), kFill);
    for (u32 c = 0; c < 320; ++c) {
        EXPECT_EQ(word(rows, c), kFill) << c;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, Blitters,
                         testing::Values(Mode{"Lines480", 480}, Mode{"Lines528", 528}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Sprites, PlacementsAreSetOnce) {
    sprites_test_reset(); // as at power-on: another test may have placed them
    const SpriteInfo zero{};
    EXPECT_EQ(std::memcmp(&logo, &zero, sizeof zero), 0);
    Load_Info_Sprites();
    const auto fields = [](const SpriteInfo& s) {
        return std::vector<s32>{s.x, s.y, s.width, s.height, s.frame, s.frame_count};
    };
    EXPECT_EQ(fields(logo), (std::vector<s32>{0, 0, 600, 600, 0, 1}));
    EXPECT_EQ(fields(menu_1), (std::vector<s32>{0, 0, 200, 500, 0, 1}));
    EXPECT_EQ(fields(menu_2), (std::vector<s32>{200, 0, 200, 500, 0, 1}));
}

} // namespace
