// Text in a screenshot: whether a console cell shows a character of the console font.
#pragma once

#include "tests/e2e/harness.h"
#include "textcon/font/font.h"

namespace e2e {

// True when the cell at text row r, column c of the picture shows the font's glyph for ch (a
// Latin-1 byte): every lit pixel bright, every dark pixel dark.
inline bool cell_shows(const Image& image, int r, int c, unsigned char ch) {
    for (unsigned y = 0; y < 16; ++y) {
        for (unsigned x = 0; x < 8; ++x) {
            const bool lit = textcon::kFont8x16[ch][y] & (0x80 >> x);
            const std::uint8_t* px =
                image.at(static_cast<unsigned>(c) * 8 + x, static_cast<unsigned>(r) * 16 + y);
            const bool bright = px[0] > 200 && px[1] > 200 && px[2] > 200;
            const bool dark = px[0] < 30 && px[1] < 30 && px[2] < 30;
            if (lit ? !bright : !dark) {
                return false;
            }
        }
    }
    return true;
}

} // namespace e2e
