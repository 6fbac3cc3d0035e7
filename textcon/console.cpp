#include "textcon/console.h"

#include "platform/memory.h"
#include "textcon/font/font.h"

#include <algorithm>
#include <cstring>

namespace textcon {

namespace {

// Luma of a lit and a dark pixel (video levels); chroma neutral.
constexpr u32 kWhite = 235;
constexpr u32 kBlack = 16;
constexpr u32 kNeutral = 128;

// The frame-buffer word for two pixels, Y'0 Cb Y'1 Cr.
constexpr u32 pixel_pair(bool left_lit, bool right_lit) {
    return (left_lit ? kWhite : kBlack) << 24 | kNeutral << 16 |
           (right_lit ? kWhite : kBlack) << 8 | kNeutral;
}
constexpr u32 kPairs[4] = {pixel_pair(false, false), pixel_pair(false, true),
                           pixel_pair(true, false), pixel_pair(true, true)};

constexpr char kEscape = 27;
constexpr int kParamLimit = 10000;

} // namespace

Console::Console(u8* fb, int width, int height, int stride, int room_rows)
    : fb_(fb), width_(width), height_(height), stride_(stride),
      rows_(std::min(height / kCellHeight, kMaxRows)),
      cols_(std::min(width / kCellWidth, kMaxCols)),
      room_rows_(rows_ * kCellHeight == height && cols_ * kCellWidth == width ? room_rows : 0) {
    clear();
}

std::string_view Console::row_text(int r) const {
    return {grid_.data() + r * cols_, static_cast<size_t>(cols_)};
}

void Console::write(std::string_view text) {
    for (const char ch : text) {
        if (state_ == State::Escape) {
            state_ = ch == '[' ? State::Sequence : State::Text;
            params_[0] = params_[1] = 0;
            nparams_ = 1;
            unknown_ = false;
            continue;
        }
        if (state_ == State::Sequence && sequence(ch)) {
            continue;
        }
        if (ch == kEscape) {
            state_ = State::Escape;
        } else if (ch == '\n') {
            line_feed();
        } else if (ch == '\r') {
            col_ = 0;
        } else if (static_cast<unsigned char>(ch) >= 0x20) {
            put(static_cast<unsigned char>(ch));
        }
    }
}

// A control sequence is parameter bytes (0x30-0x3F), intermediate bytes (0x20-0x2F) and one
// final byte (0x40-0x7E). Whatever this console does not know (a third number, a private
// marker such as '?', an intermediate byte) marks the sequence unknown, and it is dropped whole
// at its final byte. Any other byte cuts the sequence off and is taken as text.
bool Console::sequence(char ch) {
    if (ch >= '0' && ch <= '9') {
        int& p = params_[nparams_ - 1];
        p = std::min(p * 10 + (ch - '0'), kParamLimit);
        return true;
    }
    if (ch == ';') {
        if (nparams_ < 2) {
            ++nparams_;
        } else {
            unknown_ = true;
        }
        return true;
    }
    if (ch >= 0x20 && ch <= 0x3F) {
        unknown_ = true;
        return true;
    }
    state_ = State::Text;
    if (ch >= 0x40 && ch <= 0x7E) {
        if (!unknown_) {
            control(ch);
        }
        return true;
    }
    return false;
}

void Console::control(char final_byte) {
    if (final_byte == 'J' && nparams_ == 1 && params_[0] == 2) {
        clear();
    } else if (final_byte == 'H') {
        row_ = std::min(params_[0], rows_ - 1);
        col_ = std::min(params_[1], cols_ - 1);
    } else if (final_byte == 's') {
        saved_row_ = row_;
        saved_col_ = col_;
    } else if (final_byte == 'u') {
        row_ = saved_row_;
        col_ = saved_col_;
    }
}

void Console::put(unsigned char c) {
    if (col_ >= cols_) {
        line_feed();
    }
    grid_[static_cast<size_t>(row_ * cols_ + col_)] = static_cast<char>(c);
    paint(row_, col_);
    ++col_;
}

void Console::line_feed() {
    col_ = 0;
    if (row_ + 1 < rows_) {
        ++row_;
        return;
    }
    // Scroll: every text row moves up one, the last row comes back blank. The frame moves down
    // a row through the room towards fb; from fb, its rows but the first go to the room's start.
    if (top_ < 0) {
        ++top_;
    } else {
        top_ = -room_rows_;
        std::memmove(frame(), fb_ + row_bytes(), row_bytes() * static_cast<size_t>(rows_ - 1));
    }
    const auto end = grid_.begin() + rows_ * cols_;
    std::copy(grid_.begin() + cols_, end, grid_.begin());
    std::fill(end - cols_, end, ' ');
    // The blank cells' pixels, line by line: each the space's dark cell.
    fill_dark(frame() + static_cast<size_t>(rows_ - 1) * row_bytes(), kCellHeight,
              cols_ * kCellWidth / 2);
}

void Console::paint(int r, int c) {
    const u8* glyph =
        kFont8x16[static_cast<unsigned char>(grid_[static_cast<size_t>(r * cols_ + c)])];
    u8* line =
        frame() + static_cast<size_t>(r) * row_bytes() + static_cast<size_t>(c * kCellWidth * 2);
    for (int y = 0; y < kCellHeight; ++y, line += stride_) {
        const u8 bits = glyph[y];
        for (int pair = 0; pair < 4; ++pair) {
            store_word(line + pair * 4, kPairs[bits >> (6 - 2 * pair) & 3]);
        }
    }
}

void Console::home() {
    if (top_ != 0) {
        std::memmove(fb_, frame(), row_bytes() * static_cast<size_t>(rows_));
        top_ = 0;
    }
}

// The frame goes back to fb, cleared there: what the room holds is not shown.
void Console::clear() {
    std::fill(grid_.begin(), grid_.begin() + rows_ * cols_, ' ');
    top_ = 0;
    fill_dark(fb_, height_, width_ / 2);
}

void Console::fill_dark(u8* line, int lines, int pairs) {
    for (int y = 0; y < lines; ++y, line += stride_) {
        for (u8* p = line; p != line + pairs * 4; p += 4) {
            store_word(p, kPairs[0]);
        }
    }
}

} // namespace textcon
