// What the machine shows, written out at the end of a run: the text screen and the picture.
#pragma once

#include "sim/machine.h"

#include <optional>
#include <string>
#include <vector>

namespace sim::runtime {

// The console's rows as UTF-8, trailing blanks cut; empty before the console is set up.
std::vector<std::string> screen_lines(Machine& machine);

// The picture the TV shows, 8-bit RGB.
struct Picture {
    u32 width = 0;
    u32 height = 0;
    std::vector<u8> rgb; // 3 bytes a pixel, row by row
    // The Y'CbCr lines rgb was converted from, one after the other (none while nothing is
    // shown): a picture whose lines are unchanged is not converted again. nullopt before the
    // first conversion, and where a line lay outside RAM.
    std::optional<std::vector<u8>> source;
};
// The shown frame buffer, converted from Y'CbCr 4:2:2 (BT.601 video levels) to RGB, into
// picture (its buffer reused); black while the picture is blanked or no frame buffer is shown.
// Its size is the shown mode's (640x480 before a mode is set). Once a program programs the video
// interface itself, its registers say what is shown (Video::ScanOut): the fields' lines, their
// stride and width, the active lines, the display's enable bit. Returns whether the picture
// changed since picture last took it.
bool shown_picture(Machine& machine, Picture& picture);

// Each writes its file; empty, or a one-line reason why it could not.
std::string write_screen(Machine& machine, const std::string& path);
// The shown picture as a PNG file.
std::string write_screenshot(Machine& machine, const std::string& path);
std::string write_memory(Machine& machine, u32 addr, u32 len, const std::string& path);

} // namespace sim::runtime
