// The text console of the console's system library: cells of 8x16 pixels painted whole into a
// frame buffer of packed Y'CbCr 4:2:2 words, white on black, with the grid of characters kept
// beside it so the screen can also be read as text.
//
// Pure logic over the frame buffer's memory: no files, threads, exceptions, streams or heap, so
// the simulated console and the build for the console itself use it as it stands.
#pragma once

#include "platform/gctypes.h"

#include <array>
#include <cstddef>
#include <string_view>

namespace textcon {

class Console {
  public:
    static constexpr int kCellWidth = 8;
    static constexpr int kCellHeight = 16;
    // The largest grid: wider or taller frame buffers get this many columns or rows.
    static constexpr int kMaxCols = 128;
    static constexpr int kMaxRows = 64;

    // A console over the frame buffer at fb: width x height pixels, stride bytes from one line
    // to the next (at least width * 2), at most kMaxCols by kMaxRows cells. Clears the frame buffer
    // to black; the cursor starts at row 0, column 0.
    //
    // With room_rows, the memory before fb holds that many rows of cells more, and the console
    // scrolls through them: the frame it shows starts at fb + shown_offset(), and a scroll moves
    // it down a row, painting the new last row and copying nothing, until it is back at fb; a
    // scroll there copies the frame's rows but the first to the room's start, one copy in
    // room_rows + 1 scrolls. The room is taken only where the cells cover the frame exactly
    // (width and height whole cells): then the frame shown is, pixel for pixel, the one the
    // console without room holds at fb.
    Console(u8* fb, int width, int height, int stride, int room_rows = 0);

    // Writes text: printable characters (Latin-1) at the cursor, line feed, carriage return,
    // escape-[2J (clear, cursor unmoved), escape-[row;colH (cursor, clamped), escape-[s and
    // escape-[u (cursor saved, and restored: row 0, column 0 before any save). Other control
    // characters and unknown sequences are dropped, each sequence whole up to its final byte.
    void write(std::string_view text);

    int rows() const { return rows_; }
    int cols() const { return cols_; }
    int cursor_row() const { return row_; }
    // The column the next character goes to; cols() when the row is full and the next
    // character wraps.
    int cursor_col() const { return col_; }
    // The characters of row r, one per cell, blank cells as spaces.
    std::string_view row_text(int r) const;
    // Bytes from fb to the frame's first line: 0 or less, 0 without room and after a clear.
    std::ptrdiff_t shown_offset() const {
        return static_cast<std::ptrdiff_t>(top_) * static_cast<std::ptrdiff_t>(row_bytes());
    }
    // Puts the frame back at fb, its lines copied there when it is elsewhere (before a program
    // that is to find the frame at fb starts).
    void home();

  private:
    enum class State { Text, Escape, Sequence };

    void put(unsigned char c);
    bool sequence(char ch);
    void control(char final_byte);
    void line_feed();
    void paint(int r, int c);
    void clear();
    // Paints lines lines from line on dark, pairs pixel pairs of each.
    void fill_dark(u8* line, int lines, int pairs);
    size_t row_bytes() const { return static_cast<size_t>(stride_) * kCellHeight; }
    // The frame's first line.
    u8* frame() const { return fb_ + shown_offset(); }

    u8* fb_;
    int width_;
    int height_;
    int stride_;
    int rows_;
    int cols_;
    int room_rows_;
    // The row of cells from fb the frame starts at: -room_rows_ to 0.
    int top_ = 0;
    int row_ = 0;
    int col_ = 0;
    // The cursor as escape-[s saved it, for escape-[u.
    int saved_row_ = 0;
    int saved_col_ = 0;
    std::array<char, kMaxRows * kMaxCols> grid_;
    State state_ = State::Text;
    // Parameters of the sequence being read, each clamped so long digit runs cannot overflow.
    int params_[2] = {0, 0};
    int nparams_ = 0;
    bool unknown_ = false;
};

} // namespace textcon
