// The text of a program that paints its own text console, read back from the picture the video
// interface shows: the same grid as the painter's, and what the display's registers show.
#include "sim/boot/screen_reader.h"

#include "platform/memory.h"
#include "sim/hardware/registers.h"
#include "sim/machine.h"
#include "textcon/console.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace sim::hw;

constexpr u32 kFb = 0x01000000; // physical
constexpr int kWidth = 640, kHeight = 480;

struct ScreenReaderTest : testing::Test {
    sim::Machine m;
    sim::MachineScope scope{m};
    sim::Registers regs{m};
    sim::boot::ScreenReader reader;
    textcon::Console painter{*m.memory().phys(kFb, kWidth* kHeight * 2), kWidth, kHeight,
                             kWidth * 2};

    // The display programmed as the console build does, with the stride picconf gives.
    void show(u16 acv, u16 picconf) {
        ASSERT_TRUE(regs.write(VI_VTR, 2, static_cast<u32>(acv << 4 | 6)));
        ASSERT_TRUE(regs.write(VI_PICCONF, 2, picconf));
        ASSERT_TRUE(regs.write(VI_TFBL, 4, VI_FBL_SHIFTED | kFb >> 5));
        ASSERT_TRUE(regs.write(VI_BFBL, 4, VI_FBL_SHIFTED | (kFb + kWidth * 2) >> 5));
        ASSERT_TRUE(regs.write(VI_DCR, 2, VI_DCR_ENABLE));
    }
    std::string row(int r) {
        std::string text(reader.read(m)->row_text(r));
        return text.substr(0, text.find_last_not_of(' ') + 1);
    }
};

TEST_F(ScreenReaderTest, ReadsThePaintersGridFromThePicture) {
    painter.write("\n\nPellowin\n>>MEM1.ELF\nLatin-1: \xE9t\xE9 ~ {}|\n\x1b[29;70Hlast row");
    show(240, 40 << 8 | 80);
    const textcon::Console* grid = reader.read(m);
    ASSERT_NE(grid, nullptr);
    ASSERT_EQ(grid->rows(), painter.rows());
    ASSERT_EQ(grid->cols(), painter.cols());
    for (int r = 0; r < painter.rows(); ++r) {
        EXPECT_EQ(grid->row_text(r), painter.row_text(r)) << r;
    }
    EXPECT_EQ(grid->cursor_row(), 29);
    // Text painted after a read is read at the next one.
    painter.write("\x1b[1;0Hagain");
    EXPECT_EQ(row(1), "again");
    // A cell of no glyph (a block of lit pixels) reads blank.
    u8* cell = *m.memory().phys(kFb + 2 * 8 * 2, 16);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            cell[y * kWidth * 2 + x] = 0xEB;
        }
    }
    EXPECT_EQ(row(0), "");
}

TEST_F(ScreenReaderTest, ReadsWhatTheDisplaysRegistersShow) {
    painter.write("\n\nPellowin");
    // Each field reading consecutive lines: every row of text is cut across two.
    show(240, 40 << 8 | 40);
    EXPECT_EQ(row(2), "");
    EXPECT_EQ(row(1), "");
    // No active lines: nothing shown.
    show(0, 40 << 8 | 80);
    EXPECT_EQ(row(2), "");
    show(240, 40 << 8 | 80);
    EXPECT_EQ(row(2), "Pellowin");
    // The display switched off.
    ASSERT_TRUE(regs.write(VI_DCR, 2, 0));
    EXPECT_EQ(row(2), "");
}

} // namespace
