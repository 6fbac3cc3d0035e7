#include "sim/runtime/screen.h"

#include "host/png.h"
#include "sim/latin1.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace sim::runtime {

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The reason is the C library's, from errno, which the failed call set.
std::string cannot_write(const std::string& path) {
    return "cannot write " + path + ": " + std::strerror(errno);
}

// Empty once everything written to f has reached the file; otherwise why not.
std::string finish(std::FILE* f, const std::string& path) {
    return std::fflush(f) != 0 || std::ferror(f) ? cannot_write(path) : "";
}

u8 clamp_byte(int v) {
    return static_cast<u8>(std::clamp(v, 0, 255));
}

// One pixel from video-level Y'CbCr (BT.601), in fixed point with 16 fraction bits.
void to_rgb(int y, int cb, int cr, u8* rgb) {
    const int l = 76309 * (y - 16);
    cb -= 128;
    cr -= 128;
    rgb[0] = clamp_byte((l + 104597 * cr + 32768) >> 16);
    rgb[1] = clamp_byte((l - 25675 * cb - 53279 * cr + 32768) >> 16);
    rgb[2] = clamp_byte((l + 132201 * cb + 32768) >> 16);
}

} // namespace

std::vector<std::string> screen_lines(Machine& machine) {
    std::vector<std::string> lines;
    if (const textcon::Console* console = machine.console()) {
        for (int r = 0; r < console->rows(); ++r) {
            std::string_view row = console->row_text(r);
            row.remove_suffix(row.size() - (row.find_last_not_of(' ') + 1));
            lines.push_back(latin1_to_utf8(row));
        }
    }
    return lines;
}

std::string write_screen(Machine& machine, const std::string& path) {
    const File f{std::fopen(path.c_str(), "w")};
    if (!f) {
        return cannot_write(path);
    }
    for (const std::string& line : screen_lines(machine)) {
        std::fprintf(f.get(), "%s\n", line.c_str());
    }
    return finish(f.get(), path);
}

namespace {

// One line of width pixels (Y'0 Cb Y'1 Cr words) into RGB.
void line_to_rgb(const u8* line, u32 width, u8* rgb) {
    for (u32 i = 0; i < width / 2; ++i) {
        const u8* w = line + i * 4;
        to_rgb(w[0], w[1], w[3], &rgb[i * 6]);
        to_rgb(w[2], w[1], w[3], &rgb[i * 6 + 3]);
    }
}

// The frame the TV shows: its size, and each line's Y'CbCr bytes (null where the line would be
// read from outside RAM: it shows black; none while the picture is blanked).
struct Frame {
    u32 width = 640;
    u32 height = 480;
    std::vector<const u8*> lines;
};

// The frame as the video interface's registers scan it out: line y of the frame is line y / 2
// of the top (even y) or bottom field when interlaced, each field's lines stride bytes apart.
// Nothing is scanned out with the display off or no active lines (the default 640x480 of black
// then).
void scanned_frame(Machine& machine, const Video::ScanOut& s, Frame& frame) {
    if (!s.enabled || s.lines == 0 || s.width == 0) {
        return;
    }
    frame.width = s.width;
    frame.height = s.interlaced ? 2 * s.lines : s.lines;
    for (u32 y = 0; y < frame.height; ++y) {
        const bool bottom = s.interlaced && y % 2 == 1;
        const u32 line = s.interlaced ? y / 2 : y;
        const u32 addr = (bottom ? s.bottom : s.top) + line * s.stride;
        frame.lines.push_back(machine.memory().phys(addr, s.width * 2).value_or(nullptr));
    }
}

Frame shown_frame(Machine& machine) {
    Frame frame;
    const Video& video = machine.video();
    if (video.scan_out()) {
        scanned_frame(machine, *video.scan_out(), frame);
        return frame;
    }
    const GXRModeObj& mode = video.shown_mode();
    frame.width = mode.fbWidth != 0 ? mode.fbWidth & ~u32{1} : 640;
    frame.height = mode.xfbHeight != 0 ? mode.xfbHeight : 480;
    if (video.shown_framebuffer() != 0 && !video.shown_black()) {
        const u32 row = frame.width * 2;
        const u8* fb = machine.memory().cpu(video.shown_framebuffer(), row * frame.height);
        for (u32 y = 0; y < frame.height; ++y) {
            frame.lines.push_back(fb + size_t{y} * row);
        }
    }
    return frame;
}

// Whether picture was converted from frame's lines as they are now.
bool converted_from(const Picture& picture, const Frame& frame) {
    const size_t row = size_t{frame.width} * 2;
    if (!picture.source || picture.width != frame.width || picture.height != frame.height ||
        picture.source->size() != frame.lines.size() * row) {
        return false;
    }
    for (size_t y = 0; y < frame.lines.size(); ++y) {
        if (std::memcmp(frame.lines[y], &(*picture.source)[y * row], row) != 0) {
            return false;
        }
    }
    return true;
}

} // namespace

bool shown_picture(Machine& machine, Picture& picture) {
    const Frame frame = shown_frame(machine);
    const bool in_ram =
        std::find(frame.lines.begin(), frame.lines.end(), nullptr) == frame.lines.end();
    if (in_ram && converted_from(picture, frame)) {
        return false;
    }
    picture.width = frame.width;
    picture.height = frame.height;
    picture.rgb.assign(size_t{picture.width} * picture.height * 3, 0);
    picture.source.emplace();
    const size_t row = size_t{frame.width} * 2;
    for (size_t y = 0; y < frame.lines.size(); ++y) {
        if (frame.lines[y] != nullptr) {
            line_to_rgb(frame.lines[y], frame.width, &picture.rgb[y * picture.width * 3]);
            picture.source->insert(picture.source->end(), frame.lines[y], frame.lines[y] + row);
        }
    }
    if (!in_ram) {
        picture.source.reset();
    }
    return true;
}

std::string write_screenshot(Machine& machine, const std::string& path) {
    Picture picture;
    shown_picture(machine, picture);
    const std::string why = host::write_png(path, picture.width, picture.height, picture.rgb);
    return why.empty() ? "" : "cannot write " + path + ": " + why;
}

std::string write_memory(Machine& machine, u32 addr, u32 len, const std::string& path) {
    const File f{std::fopen(path.c_str(), "wb")};
    if (!f || std::fwrite(machine.memory().cpu(addr, len), 1, len, f.get()) != len) {
        return cannot_write(path);
    }
    return finish(f.get(), path);
}

} // namespace sim::runtime
