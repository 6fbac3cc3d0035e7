#include "sim/boot/screen_reader.h"

#include "textcon/font/font.h"

#include <string>

namespace sim::boot {

namespace {

constexpr int kCellWidth = textcon::Console::kCellWidth;
constexpr int kCellHeight = textcon::Console::kCellHeight;
// A pixel is lit when its green (the channel luma weighs most) is past half way: the text
// console paints white on black.
constexpr u8 kLit = 128;

} // namespace

ScreenReader::ScreenReader() {
    // Printable ASCII first, then Latin-1's letters: a glyph drawn by several characters (the
    // blank of space and no-break space) reads as the first.
    for (const int first : {0x20, 0xA0}) {
        for (int c = first; c < first + 0x5F; ++c) {
            Glyph g;
            for (int y = 0; y < kCellHeight; ++y) {
                g[static_cast<size_t>(y)] = textcon::kFont8x16[c][y];
            }
            glyphs_.emplace(g, static_cast<char>(c));
        }
    }
}

textcon::Console* ScreenReader::read(Machine& machine) {
    // A picture unchanged since the last read holds the same text.
    if (!runtime::shown_picture(machine, picture_) && grid_) {
        return &*grid_;
    }
    const int width = static_cast<int>(picture_.width);
    const int height = static_cast<int>(picture_.height);
    const int stride = width * 2;
    if (!grid_ || shadow_.size() != static_cast<size_t>(stride * height)) {
        shadow_.assign(static_cast<size_t>(stride * height), 0);
        grid_.emplace(shadow_.data(), width, height, stride);
    }
    std::string text = "\x1b[2J";
    int last = 0;
    for (int r = 0; r < grid_->rows(); ++r) {
        std::string row;
        for (int c = 0; c < grid_->cols(); ++c) {
            Glyph g{};
            for (int y = 0; y < kCellHeight; ++y) {
                const u8* px = &picture_.rgb[(static_cast<size_t>(r * kCellHeight + y) * width +
                                              static_cast<size_t>(c * kCellWidth)) *
                                             3];
                u8 bits = 0;
                for (int x = 0; x < kCellWidth; ++x) {
                    bits = static_cast<u8>(bits << 1 | (px[x * 3 + 1] >= kLit ? 1 : 0));
                }
                g[static_cast<size_t>(y)] = bits;
            }
            const auto it = glyphs_.find(g);
            row += it != glyphs_.end() ? it->second : ' ';
        }
        row.erase(row.find_last_not_of(' ') + 1);
        if (!row.empty()) {
            text += "\x1b[" + std::to_string(r) + ";0H" + row;
            last = r;
        }
    }
    text += "\x1b[" + std::to_string(last) + ";0H";
    grid_->write(text);
    return &*grid_;
}

} // namespace sim::boot
