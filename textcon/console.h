// The text console of the console's system library: cells of 8x16 pixels painted whole into a
// frame buffer of packed Y'CbCr 4:2:2 words, white on black, with the grid of characters kept
// beside it so the screen can also be read as text.
//
// Pure logic over the frame buffer's memory: no files, threads, exceptions, streams or heap, so
// the simulated console and the build for the console itself use it as it stands.
#pragma once

#include "platform/gctypes.h"

#include <array>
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
    // With room_rows, the memory at fb holds that many rows of cells more below the frame, and
    // the console scrolls into them: the frame it shows starts at fb + shown_offset(), which
    // moves down a row at each scroll, so a scroll paints the new last row and copies nothing.
    // Once the room is used up, the frame's rows are copied back to the top of fb, one copy in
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
    // Bytes from fb to the frame's first line: 0 without room, and after a clear.
    size_t shown_offset() const { return static_cast<size_t>(top_) * row_bytes(); }

  private:
    enum class State { Text, Escape, Sequence };

    void put(unsigned char c);
    bool sequence(char ch);
    void control(char final_byte);
    void line_feed();
    void paint(int r, int c);
    void clear();
    size_t row_bytes() const { return static_cast<size_t>(stride_) * kCellHeight; }

    u8* fb_;
    int width_;
    int height_;
    int stride_;
    int rows_;
    int cols_;
    int room_rows_;
    // The row of cells of fb the frame starts at: 0 to room_rows_.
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
