// picture2cpp: a PNG picture to a C++ source file that defines it as an array of frame-buffer
// words (tools/picture/ycbcr.h), for the programs' read-only data.
//
//   picture2cpp IN.png WIDTH HEIGHT NAME WORDS OUT.cpp
//
// The picture must be WIDTH x HEIGHT pixels (WIDTH even). NAME is defined as `const u32
// NAME[WORDS]`: the picture's WIDTH / 2 x HEIGHT words first, zeros after them. Exit status 0,
// 1 with one line on stderr saying what is wrong with a file, 2 for a wrong command line.
// --help and --version say what they say on standard output.
#include "host/numbers.h"
#include "host/png.h"
#include "tools/command_line.h"
#include "tools/picture/ycbcr.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The picture's pixels as 8-bit RGBA, or why it cannot be read.
std::string read_rgba(const char* path, u32 width, u32 height, std::vector<u8>& rgba) {
    host::Image image;
    if (const std::string why = host::read_png(path, host::Layout::Rgba, image); !why.empty()) {
        return std::string("cannot read ") + path + ": " + why;
    }
    if (image.width != width || image.height != height) {
        return std::string(path) + " is " + std::to_string(image.width) + "x" +
               std::to_string(image.height) + " pixels, not " + std::to_string(width) + "x" +
               std::to_string(height);
    }
    rgba = std::move(image.pixels);
    return {};
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Writes the source; false with errno set when the file cannot be written.
bool write_source(const char* path, const char* name, u32 words, const std::vector<u32>& picture) {
    std::unique_ptr<std::FILE, FileCloser> f{std::fopen(path, "w")};
    if (!f) {
        return false;
    }
    std::fprintf(f.get(),
                 "// Made by picture2cpp: frame-buffer words, the rest of the array zero.\n"
                 "#include \"platform/gctypes.h\"\n\n"
                 "extern const u32 %s[%u];\n"
                 "const u32 %s[%u] = {\n",
                 name, words, name, words);
    for (size_t i = 0; i < picture.size(); ++i) {
        std::fprintf(f.get(), "0x%08X,%c", picture[i], i % 8 == 7 ? '\n' : ' ');
    }
    std::fprintf(f.get(), "};\n");
    const bool written = std::ferror(f.get()) == 0;
    return std::fclose(f.release()) == 0 && written;
}

constexpr const char* kHelp =
    "Converts a PNG picture into C++ source that defines it as frame-buffer words (two pixels\n"
    "of Y'CbCr 4:2:2 a word), for a program's read-only data.\n\n"
    "Usage: picture2cpp IN.png WIDTH HEIGHT NAME WORDS OUT.cpp\n"
    "       picture2cpp --help | --version\n\n"
    "The picture must be WIDTH x HEIGHT pixels, WIDTH even. NAME is defined as\n"
    "const u32 NAME[WORDS]: the picture's words first, zeros after them.\n\n"
    "Exit status: 0 written, 1 a file cannot be read or written or the picture does not fit,\n"
    "2 a wrong command line.\n";

} // namespace

int main(int argc, char** argv) {
    if (const std::optional<int> done =
            tools::common_options(argc, argv, "picture2cpp", PELLOWIN_VERSION, kHelp)) {
        return *done;
    }
    if (argc != 7) {
        return tools::usage_error("picture2cpp", "expected IN.png WIDTH HEIGHT NAME WORDS OUT.cpp");
    }
    const std::optional<u32> width = host::number<u32>(argv[2], 1);
    const std::optional<u32> height = host::number<u32>(argv[3]);
    if (!width || !height || *width % 2 != 0) {
        return tools::usage_error("picture2cpp",
                                  std::string("WIDTH and HEIGHT: numbers, WIDTH even, not ") +
                                      argv[2] + " and " + argv[3]);
    }
    const std::optional<u32> words = host::number<u32>(argv[5]);
    if (!words) {
        return tools::usage_error("picture2cpp", std::string("WORDS: a number, not ") + argv[5]);
    }
    std::vector<u8> rgba;
    if (const std::string error = read_rgba(argv[1], *width, *height, rgba); !error.empty()) {
        std::fprintf(stderr, "picture2cpp: %s\n", error.c_str());
        return 1;
    }
    const std::vector<u32> picture = picture::picture_words(rgba, *width, *height);
    if (picture.size() > *words) {
        std::fprintf(stderr, "picture2cpp: %zu words do not fit in %s[%u]\n", picture.size(),
                     argv[4], *words);
        return 1;
    }
    if (!write_source(argv[6], argv[4], *words, picture)) {
        std::fprintf(stderr, "picture2cpp: cannot write %s: %s\n", argv[6], std::strerror(errno));
        return 1;
    }
    return 0;
}
