// PNG files as the simulator's screenshots, the Dolphin harness, the picture converter and the
// tests read and write them, through libpng.
#pragma once

#include "platform/gctypes.h"

#include <span>
#include <string>
#include <vector>

namespace host {

// The samples of a pixel, 8 bits each.
enum class Layout { Rgb, Rgba };

// A picture, its pixels row by row without gaps.
struct Image {
    u32 width = 0;
    u32 height = 0;
    std::vector<u8> pixels;
    bool empty() const { return pixels.empty(); }
};

// Reads the PNG file at path into image, its pixels converted to layout: a picture without
// alpha reads as opaque in Rgba, one with alpha as laid onto black in Rgb. Empty, or libpng's
// reason why it could not (as "Not a PNG file"); image is left as it was then.
std::string read_png(const std::string& path, Layout layout, Image& image);

// Writes width x height 8-bit RGB pixels, 3 bytes each row by row, to path as a PNG file (no
// interlace, the library's default filters and compression). Empty, or why it could not: the C
// library's reason for the file, libpng's for the picture.
std::string write_png(const std::string& path, u32 width, u32 height, std::span<const u8> rgb);

} // namespace host
