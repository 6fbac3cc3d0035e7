// Pictures for the frame buffer: 8-bit RGBA pixels to the frame buffer's own words, packed
// Y'CbCr 4:2:2 (BT.601 video levels), two horizontally adjacent pixels to a big-endian word:
// bits 31-24 luma of the left pixel, 23-16 Cb, 15-8 luma of the right pixel, 7-0 Cr.
#pragma once

#include "loader_gfx/sprites.h"
#include "platform/gctypes.h"

#include <span>
#include <vector>

namespace picture {

// No colour converts to COLOUR_KEY (loader_gfx/sprites.h), the word the blitters leave
// unwritten: its luma 0x04 lies below video black (16).

struct YCbCr {
    u8 y;
    u8 cb;
    u8 cr;
};

// One pixel of full-range RGB as video-level Y'CbCr: luma 16-235, chroma 16-240.
YCbCr rgb_to_ycbcr(u8 r, u8 g, u8 b);

// The word of two pixels, each 4 bytes R, G, B, A: COLOUR_KEY when both are transparent (alpha
// below 128), else the pair composited over black, each pixel's own luma and the mean of the
// two chromas.
u32 pair_word(const u8* left, const u8* right);

// The words of a picture of width x height RGBA pixels (width even), row by row, width / 2
// words a row.
std::vector<u32> picture_words(std::span<const u8> rgba, u32 width, u32 height);

} // namespace picture
