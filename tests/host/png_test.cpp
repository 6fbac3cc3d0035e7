// PNG files as the screenshots and pictures are written and read: the bytes of a written file
// checked against the format (chunks, CRCs, the inflated scan lines, by zlib), pictures read
// back as written, pictures made by ImageMagick read, and each failure given with its reason.
#include "host/png.h"

#include "tests/e2e/harness.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

u32 be32(const std::string& s, size_t at) {
    return u32{static_cast<u8>(s[at])} << 24 | u32{static_cast<u8>(s[at + 1])} << 16 |
           u32{static_cast<u8>(s[at + 2])} << 8 | u32{static_cast<u8>(s[at + 3])};
}

// A chunk of a PNG file: its type and data, and whether its CRC is the one of them.
struct Chunk {
    std::string type;
    std::string data;
    bool crc_right;
};

// The chunks after the signature, in file order; empty past the first one that does not fit.
std::vector<Chunk> chunks(const std::string& file) {
    std::vector<Chunk> out;
    for (size_t at = 8; at + 12 <= file.size();) {
        const u32 length = be32(file, at);
        if (length > file.size() - at - 12) {
            return {};
        }
        const std::string type_and_data = file.substr(at + 4, 4 + length);
        const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type_and_data.data()),
                                static_cast<uInt>(type_and_data.size()));
        out.push_back({type_and_data.substr(0, 4), type_and_data.substr(4),
                       crc == be32(file, at + 8 + length)});
        at += 12 + length;
    }
    return out;
}

std::vector<u8> pixels_of(u32 width, u32 height) {
    std::vector<u8> rgb(size_t{width} * height * 3);
    for (size_t i = 0; i < rgb.size(); ++i) {
        rgb[i] = static_cast<u8>(i * 37 + 11);
    }
    return rgb;
}

TEST(PngWrite, AOnePixelPictureIsTheFormatsBytes) {
    const e2e::TempDir dir;
    const std::string path = dir.path("one.png");
    ASSERT_EQ(host::write_png(path, 1, 1, std::vector<u8>{0x12, 0x34, 0x56}), "");
    const std::string file = e2e::read_file(path);
    ASSERT_GE(file.size(), 8u);
    EXPECT_EQ(file.substr(0, 8), std::string("\x89PNG\r\n\x1a\n"));
    const std::vector<Chunk> c = chunks(file);
    ASSERT_GE(c.size(), 3u) << "IHDR, IDAT and IEND at least";
    // 1 x 1, 8 bits a sample, colour type 2 (RGB), deflate, adaptive filters, no interlace.
    EXPECT_EQ(c.front().type, "IHDR");
    EXPECT_EQ(c.front().data, std::string("\0\0\0\1\0\0\0\1\x08\x02\0\0\0", 13));
    std::string compressed;
    for (const Chunk& k : c) {
        EXPECT_TRUE(k.crc_right) << k.type;
        if (k.type == "IDAT") {
            compressed += k.data;
        }
    }
    EXPECT_EQ(c.back().type, "IEND");
    EXPECT_EQ(c.back().data, "");
    // The one scan line: its filter byte, then the pixel as it is, since every filter predicts
    // the first pixel of the first line from zeros.
    std::vector<u8> line(16);
    uLongf size = line.size();
    ASSERT_EQ(uncompress(line.data(), &size, reinterpret_cast<const Bytef*>(compressed.data()),
                         compressed.size()),
              Z_OK);
    ASSERT_EQ(size, 4u);
    EXPECT_LE(line[0], 4);
    EXPECT_EQ(std::vector<u8>(line.begin() + 1, line.begin() + 4),
              (std::vector<u8>{0x12, 0x34, 0x56}));
}

TEST(PngWrite, ReadsBackAsWrittenTheSameBytesEachTime) {
    const e2e::TempDir dir;
    const std::vector<u8> rgb = pixels_of(5, 3);
    ASSERT_EQ(host::write_png(dir.path("a.png"), 5, 3, rgb), "");
    ASSERT_EQ(host::write_png(dir.path("b.png"), 5, 3, rgb), "");
    // A screenshot of the same picture is the same file: runs can be compared by their bytes.
    EXPECT_EQ(e2e::read_file(dir.path("a.png")), e2e::read_file(dir.path("b.png")));
    host::Image image;
    ASSERT_EQ(host::read_png(dir.path("a.png"), host::Layout::Rgb, image), "");
    EXPECT_EQ(image.width, 5u);
    EXPECT_EQ(image.height, 3u);
    EXPECT_EQ(image.pixels, rgb);
    // Read with alpha, each pixel is the same colour, opaque.
    ASSERT_EQ(host::read_png(dir.path("a.png"), host::Layout::Rgba, image), "");
    ASSERT_EQ(image.pixels.size(), size_t{5} * 3 * 4);
    for (size_t i = 0; i < size_t{5} * 3; ++i) {
        EXPECT_EQ(image.pixels[i * 4], rgb[i * 3]);
        EXPECT_EQ(image.pixels[i * 4 + 1], rgb[i * 3 + 1]);
        EXPECT_EQ(image.pixels[i * 4 + 2], rgb[i * 3 + 2]);
        EXPECT_EQ(image.pixels[i * 4 + 3], 255);
    }
}

TEST(PngRead, TakesPicturesImageMagickMakes) {
    const e2e::TempDir dir;
    // Red then half-transparent blue, in a file with an alpha channel (as Dolphin's dumps are).
    const std::string path = dir.path("two.png");
    ASSERT_EQ(
        std::system(
            ("convert -size 1x1 xc:red xc:'rgba(0,0,255,0.5)' +append PNG32:" + path).c_str()),
        0);
    host::Image image;
    ASSERT_EQ(host::read_png(path, host::Layout::Rgba, image), "");
    ASSERT_EQ(image.width, 2u);
    ASSERT_EQ(image.height, 1u);
    EXPECT_EQ(image.pixels, (std::vector<u8>{255, 0, 0, 255, 0, 0, 255, 127}));
    // Without alpha, the half-transparent pixel is laid onto black: a darker blue (libpng blends
    // in linear light, so not half of 255), the opaque one as it is.
    ASSERT_EQ(host::read_png(path, host::Layout::Rgb, image), "");
    ASSERT_EQ(image.pixels.size(), 6u);
    EXPECT_EQ(std::vector<u8>(image.pixels.begin(), image.pixels.begin() + 5),
              (std::vector<u8>{255, 0, 0, 0, 0}));
    EXPECT_GT(image.pixels[5], 127);
    EXPECT_LT(image.pixels[5], 255);
}

TEST(PngRead, AFileThatIsNotAWholePngIsRefusedAndLeavesThePicture) {
    const e2e::TempDir dir;
    ASSERT_EQ(host::write_png(dir.path("whole.png"), 16, 16, pixels_of(16, 16)), "");
    const std::string whole = e2e::read_file(dir.path("whole.png"));
    const std::string cases[] = {
        dir.path("missing.png"),
        dir.write("text.png", "not a picture\n"),
        dir.write("empty.png", ""),
        dir.write("header.png", whole.substr(0, 40)),             // IHDR and no pixels
        dir.write("half.png", whole.substr(0, whole.size() / 2)), // pixels cut off
    };
    for (const std::string& path : cases) {
        host::Image image{1, 1, {1, 2, 3}};
        const std::string why = host::read_png(path, host::Layout::Rgb, image);
        EXPECT_NE(why, "") << path;
        EXPECT_EQ(why.find('\n'), std::string::npos) << why;
        EXPECT_EQ(image.width, 1u) << path;
        EXPECT_EQ(image.pixels, (std::vector<u8>{1, 2, 3})) << path;
    }
}

TEST(PngWrite, SaysWhyItCouldNot) {
    const e2e::TempDir dir;
    const std::vector<u8> rgb = pixels_of(2, 2);
    struct Case {
        std::string path;
        u32 width;
        u32 height;
        std::string why;
    };
    const Case cases[] = {
        {dir.path("no/shot.png"), 2, 2, "No such file or directory"},
        {dir.path(""), 2, 2, "Is a directory"},
        {dir.path("wide.png"), 3, 2, "the picture's pixels do not fill 3x2"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(host::write_png(c.path, c.width, c.height, rgb), c.why) << c.path;
    }
    // libpng's own reason for a picture it cannot write, here one of no pixels.
    EXPECT_NE(host::write_png(dir.path("none.png"), 0, 0, {}), "");
    // A full disk: the data written does not reach the file.
    if (std::filesystem::exists("/dev/full")) {
        EXPECT_EQ(host::write_png("/dev/full", 2, 2, rgb), "No space left on device");
    }
}

} // namespace
