#include "tools/picture/ycbcr.h"

#include <cassert>

namespace picture {

namespace {

// BT.601 coefficients scaled to 16 fraction bits and to 8-bit full-range input: luma spans
// 219 steps from 16, chroma 224 from 128 (65536 * 219/255 * 0.299 and so on).
constexpr int kYr = 16829, kYg = 33039, kYb = 6416;
constexpr int kCbR = -9714, kCbG = -19070, kCbB = 28784;
constexpr int kCrR = 28784, kCrG = -24103, kCrB = -4681;
constexpr int kHalf = 1 << 15;

// x in 16 fraction bits, rounded to the nearest whole number (halves up), plus offset.
u8 fixed_to_byte(int x, int offset) {
    // Arithmetic shift of a negative value rounds toward minus infinity, as floor needs.
    return static_cast<u8>(offset + ((x + kHalf) >> 16));
}

// The channel composited over black.
int over_black(u8 channel, u8 alpha) {
    return (channel * alpha + 127) / 255;
}

} // namespace

YCbCr rgb_to_ycbcr(u8 r, u8 g, u8 b) {
    return {fixed_to_byte(kYr * r + kYg * g + kYb * b, 16),
            fixed_to_byte(kCbR * r + kCbG * g + kCbB * b, 128),
            fixed_to_byte(kCrR * r + kCrG * g + kCrB * b, 128)};
}

u32 pair_word(const u8* left, const u8* right) {
    if (left[3] < 128 && right[3] < 128) {
        return COLOUR_KEY;
    }
    const auto pixel = [](const u8* p) {
        return rgb_to_ycbcr(static_cast<u8>(over_black(p[0], p[3])),
                            static_cast<u8>(over_black(p[1], p[3])),
                            static_cast<u8>(over_black(p[2], p[3])));
    };
    const YCbCr a = pixel(left);
    const YCbCr b = pixel(right);
    const u32 cb = (u32{a.cb} + b.cb + 1) / 2;
    const u32 cr = (u32{a.cr} + b.cr + 1) / 2;
    return u32{a.y} << 24 | cb << 16 | u32{b.y} << 8 | cr;
}

std::vector<u32> picture_words(std::span<const u8> rgba, u32 width, u32 height) {
    assert(width % 2 == 0 && rgba.size() == size_t{width} * height * 4);
    std::vector<u32> words;
    words.reserve(size_t{width / 2} * height);
    for (size_t i = 0; i + 8 <= rgba.size(); i += 8) {
        words.push_back(pair_word(&rgba[i], &rgba[i + 4]));
    }
    return words;
}

} // namespace picture
