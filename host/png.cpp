#include "host/png.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace host {

namespace {

// libpng's reason for its last error, kept where the error handler can reach it.
struct Failure {
    char message[160] = "";
};

// libpng reports an error by calling this and expects it not to return: the message is copied
// and the write unwinds to its setjmp.
[[noreturn]] void on_error(png_structp png, png_const_charp message) {
    Failure& failure = *static_cast<Failure*>(png_get_error_ptr(png));
    std::snprintf(failure.message, sizeof failure.message, "%s", message);
    png_longjmp(png, 1);
}

// Encodes the picture into f; false with failure's message set when libpng fails. Nothing here
// lives in a register across the setjmp but the two handles, which libpng keeps in memory.
bool encode(std::FILE* f, u32 width, u32 height, const u8* rgb, Failure& failure) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, on_error, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_write_struct(&png, &info);
        std::snprintf(failure.message, sizeof failure.message, "out of memory");
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (u32 y = 0; y < height; ++y) {
        png_write_row(png, rgb + size_t{y} * width * 3);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

std::string read_png(const std::string& path, Layout layout, Image& image) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) {
        return png.message;
    }
    png.format = layout == Layout::Rgb ? PNG_FORMAT_RGB : PNG_FORMAT_RGBA;
    std::vector<u8> pixels(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, pixels.data(), 0, nullptr)) {
        const std::string why = png.message;
        png_image_free(&png);
        return why;
    }
    image = {png.width, png.height, std::move(pixels)};
    return {};
}

std::string write_png(const std::string& path, u32 width, u32 height, std::span<const u8> rgb) {
    if (rgb.size() != size_t{width} * height * 3) {
        return "the picture's pixels do not fill " + std::to_string(width) + "x" +
               std::to_string(height);
    }
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return std::strerror(errno);
    }
    Failure failure;
    const bool encoded = encode(f, width, height, rgb.data(), failure);
    const bool written = std::ferror(f) == 0;
    if (std::fclose(f) != 0 || !written) {
        return std::strerror(errno);
    }
    return encoded ? "" : failure.message;
}

} // namespace host
