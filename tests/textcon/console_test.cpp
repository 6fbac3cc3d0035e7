#include "textcon/console.h"

#include "platform/memory.h"
#include "textcon/font/font.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace {

constexpr u32 kBlackPair = 0x10801080; // two dark pixels: Y' 16, chroma neutral

// A console of 4 columns by 3 rows over a 32x48 frame buffer with a wider stride, so a row
// mix-up or a write past the width shows in the padding.
struct ConsoleTest : testing::Test {
    static constexpr int kWidth = 32;
    static constexpr int kHeight = 48;
    static constexpr int kStride = kWidth * 2 + 8;
    std::vector<u8> fb = std::vector<u8>(kStride * kHeight, 0xAA);
    textcon::Console con{fb.data(), kWidth, kHeight, kStride};

    std::string row(int r) const { return std::string(con.row_text(r)); }
    u32 word(int x, int y) const {
        return load_be32(&fb[static_cast<size_t>(y * kStride + x * 2)]);
    }
    // True when the cell shows glyph c exactly.
    bool cell_shows(int r, int c, unsigned char ch) const {
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 8; x += 2) {
                const u8 bits = textcon::kFont8x16[ch][y];
                const u32 expected = (bits & (0x80 >> x) ? 235u : 16u) << 24 | 128u << 16 |
                                     (bits & (0x40 >> x) ? 235u : 16u) << 8 | 128u;
                if (word(c * 8 + x, r * 16 + y) != expected) {
                    return false;
                }
            }
        }
        return true;
    }
};

TEST_F(ConsoleTest, StartsBlackWithTheCursorHome) {
    // The frame buffer was 0xAA everywhere: set-up paints every pixel of the width black and
    // leaves the stride's padding alone.
    EXPECT_EQ(word(0, 0), kBlackPair);
    EXPECT_EQ(word(kWidth - 2, kHeight - 1), kBlackPair);
    EXPECT_EQ(fb[kWidth * 2], 0xAA);
    EXPECT_EQ(con.rows(), 3);
    EXPECT_EQ(con.cols(), 4);
    EXPECT_EQ(con.cursor_row(), 0);
    EXPECT_EQ(con.cursor_col(), 0);
    EXPECT_EQ(row(0), "    ");
}

TEST_F(ConsoleTest, PaintsWholeCellsFromTheFont) {
    con.write("A\xE9");
    EXPECT_TRUE(cell_shows(0, 0, 'A'));
    EXPECT_TRUE(cell_shows(0, 1, 0xE9)); // Latin-1 e acute has its own glyph
    EXPECT_TRUE(cell_shows(0, 2, ' '));
    // 'A' lights some pixels: the cell is not left black.
    bool lit = false;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 8; x += 2) {
            lit = lit || (word(x, y) & 0xFF000000) == 0xEB000000;
        }
    }
    EXPECT_TRUE(lit);
}

TEST_F(ConsoleTest, LineFeedAndCarriageReturn) {
    con.write("ab\ncd\rX");
    EXPECT_EQ(row(0), "ab  ");
    EXPECT_EQ(row(1), "Xd  "); // carriage return goes back to column 0 of the same row
    EXPECT_EQ(con.cursor_row(), 1);
    EXPECT_EQ(con.cursor_col(), 1);
}

TEST_F(ConsoleTest, WrapsPastTheLastColumn) {
    con.write("abcd");
    // The row is full; the cursor waits past its end, so a line feed now adds no blank row.
    EXPECT_EQ(con.cursor_row(), 0);
    EXPECT_EQ(con.cursor_col(), 4);
    con.write("e");
    EXPECT_EQ(row(0), "abcd");
    EXPECT_EQ(row(1), "e   ");
    con.write("fgh\nx");
    EXPECT_EQ(row(2), "x   ");
}

TEST_F(ConsoleTest, ScrollsUpBelowTheLastRow) {
    con.write("1\n2\n3\n4");
    // Four lines on three rows: the first is gone, the others moved up one row, pixels too.
    EXPECT_EQ(row(0), "2   ");
    EXPECT_EQ(row(1), "3   ");
    EXPECT_EQ(row(2), "4   ");
    EXPECT_TRUE(cell_shows(0, 0, '2'));
    EXPECT_TRUE(cell_shows(1, 0, '3'));
    EXPECT_TRUE(cell_shows(2, 0, '4'));
    EXPECT_TRUE(cell_shows(2, 1, ' '));
    EXPECT_EQ(con.cursor_row(), 2);
    // Wrapping on the last row scrolls as well.
    con.write("bcdZ");
    EXPECT_EQ(row(1), "4bcd");
    EXPECT_EQ(row(2), "Z   ");
    EXPECT_EQ(fb[kWidth * 2], 0xAA); // scrolling moved the lines, the padding kept its bytes
}

TEST_F(ConsoleTest, ClearLeavesTheCursorWhereItWas) {
    con.write("ab\ncd\x1b[2J");
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(row(r), "    ");
    }
    EXPECT_EQ(word(8, 16), kBlackPair);
    EXPECT_TRUE(cell_shows(1, 0, ' '));
    con.write("e");
    EXPECT_EQ(row(1), "  e "); // the cursor stayed at row 1, column 2
}

TEST_F(ConsoleTest, CursorSequenceCountsFromZeroAndClamps) {
    struct Case {
        const char* seq;
        int row;
        int col;
    } const cases[] = {
        {"\x1b[1;2H", 1, 2},
        {"\x1b[0;0H", 0, 0},
        {"\x1b[9;1H", 2, 1},           // row past the last: the last row
        {"\x1b[1;99999999999H", 1, 3}, // huge column: the last column, no overflow
        {"\x1b[H", 0, 0},              // no numbers: home
        {"\x1b[2H", 2, 0},             // column left out: 0
    };
    for (const Case& c : cases) {
        con.write("\x1b[2;3H");
        con.write(c.seq);
        EXPECT_EQ(con.cursor_row(), c.row) << c.seq + 1;
        EXPECT_EQ(con.cursor_col(), c.col) << c.seq + 1;
    }
    con.write("\x1b[2;3HQ");
    EXPECT_EQ(row(2), "   Q");
}

TEST_F(ConsoleTest, UnknownSequencesAndControlsAreDropped) {
    con.write("a\x1b[5mb\x1b"
              "c\x07"
              "d\x1b[3Je");
    EXPECT_EQ(row(0), "abde"); // escape-c drops the c; bell and unknown sequences show nothing
}

TEST_F(ConsoleTest, UnknownSequencesAreDroppedWhole) {
    struct Case {
        const char* text;
        const char* shown;
    } const cases[] = {
        {"\x1b[2;3;4Hx", "x   "},       // a third number: the cursor stays, nothing of it shows
        {"\x1b[?25lx", "x   "},         // a private marker
        {"\x1b[1 qx", "x   "},          // an intermediate byte
        {"\x1b[1;1;1;1;1;1Jx", "x   "}, // many numbers, a known final byte: still unknown
        {"\x1b[1\nx", "    "},          // a line feed cuts the sequence off and moves the line
    };
    for (const Case& c : cases) {
        con.write("\x1b[2J\x1b[0;0H");
        con.write(c.text);
        EXPECT_EQ(row(0), c.shown) << c.text + 1;
    }
    EXPECT_EQ(row(1), "x   ");
    con.write("\x1b[2;3;4H\x1b[1;2Hy"); // the console reads the next sequence as usual
    EXPECT_EQ(row(1), "x y ");
}

// A console with room before its frame against one without, over the same writes: the frame
// it shows (at fb + shown_offset()) holds, after every write, the bytes the console without room
// holds at fb. Pictures drawn into the shown frame between writes (as loader_gfx draws over the
// text) move with the rows as they do there. 4 columns by 3 rows, room for 2 more rows.
struct Room {
    static constexpr int kWidth = 32;
    static constexpr int kHeight = 48;
    static constexpr int kStride = kWidth * 2;
    static constexpr int kRoomRows = 2;
    static constexpr std::ptrdiff_t kRow = std::ptrdiff_t{kStride} * 16;
    std::vector<u8> plain_fb = std::vector<u8>(kStride * kHeight, 0xAA);
    std::vector<u8> room_fb = std::vector<u8>(kStride * kHeight + kRow * kRoomRows, 0xAA);
    textcon::Console plain{plain_fb.data(), kWidth, kHeight, kStride};
    textcon::Console room{room_fb.data() + kRow * kRoomRows, kWidth, kHeight, kStride, kRoomRows};

    // The first byte of the frame the console with room shows.
    std::vector<u8>::iterator shown() {
        return room_fb.begin() + kRow * kRoomRows + room.shown_offset();
    }
    bool same_frame() { return std::equal(plain_fb.begin(), plain_fb.end(), shown()); }
    // A word of a picture at (x, y) of each shown frame.
    void draw(int x, int y, u32 w) {
        const auto at = static_cast<std::ptrdiff_t>(y * kStride + x * 4);
        store_be32(&plain_fb[static_cast<size_t>(at)], w);
        store_be32(&*(shown() + at), w);
    }
};

TEST(ConsoleRoom, ShowsTheFrameOfTheConsoleWithoutRoom) {
    // Each step: what is written, and the row from fb the frame starts at after it.
    struct Step {
        const char* text;
        int top;
    } const steps[] = {
        {"ab\ncd\nef", 0},      // three rows: no scroll yet
        {"\ngh", -2},           // from fb: the rows go to the room's start
        {"ij\n\x1b[1;1Hx", -1}, // a row down; the cursor moves up, paints in the frame
        {"\nkl", -1},           // from row 1 a line feed reaches the last row: no scroll
        {"\n", 0},              // back at fb
        {"\n\n", -1},           // to the room's start, a row down
        {"\nmnopq", -2},        // back at fb, then a wrap past the last column scrolls too
        {"\x1b[2J", 0},         // a clear puts the frame back at fb
        {"r\ns\nt\nu\nv", -2},
    };
    Room r;
    ASSERT_TRUE(r.same_frame());
    int picture = 0;
    for (const Step& s : steps) {
        r.draw(picture % 8, 47 - picture % 40, 0x12345678u + static_cast<u32>(picture));
        ++picture;
        r.room.write(s.text);
        r.plain.write(s.text);
        EXPECT_EQ(r.room.shown_offset(), s.top * Room::kRow) << s.text;
        EXPECT_TRUE(r.same_frame()) << s.text;
        for (int row = 0; row < 3; ++row) {
            EXPECT_EQ(r.room.row_text(row), r.plain.row_text(row)) << s.text;
        }
    }
    // Home: the frame's lines back at fb, and it goes on from there as before.
    for (int i = 0; i < 2; ++i) {
        r.room.home();
        EXPECT_EQ(r.room.shown_offset(), 0);
        EXPECT_TRUE(r.same_frame());
    }
    r.room.write("\nw");
    r.plain.write("\nw");
    EXPECT_EQ(r.room.shown_offset(), -2 * Room::kRow);
    EXPECT_TRUE(r.same_frame());
}

TEST(ConsoleRoom, TakenOnlyWhereTheCellsCoverTheFrame) {
    // A frame of whole cells takes the room; one with pixels past its last column or row
    // cannot show those in a frame that moves a row, so it copies its rows instead.
    struct Case {
        int width;
        int height;
        int top_after_scroll;
    } const cases[] = {{32, 48, -2}, {36, 48, 0}, {32, 50, 0}};
    for (const Case& c : cases) {
        const int row = c.width * 2 * 16;
        std::vector<u8> fb(static_cast<size_t>(c.width * 2 * c.height + 2 * row));
        textcon::Console con{fb.data() + 2 * row, c.width, c.height, c.width * 2, 2};
        con.write("1\n2\n3\n4");
        EXPECT_EQ(con.shown_offset(), c.top_after_scroll * row) << c.width << "x" << c.height;
        EXPECT_EQ(con.row_text(0).substr(0, 1), "2");
    }
}

} // namespace
