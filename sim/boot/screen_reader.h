// The text a program for the console shows, read back from the picture: a program that paints
// its own text console (into its frame buffer, with this project's font) has its screen read
// cell by cell, each 8x16 cell of the shown picture matched against the font's glyphs, so that
// --screen, the script's waits and the terminal front end see its text as they see a loader's.
#pragma once

#include "sim/machine.h"
#include "sim/runtime/screen.h"
#include "textcon/console.h"

#include <array>
#include <map>
#include <optional>
#include <vector>

namespace sim::boot {

class ScreenReader {
  public:
    ScreenReader();

    // The grid of the picture machine shows now: one cell of 8x16 pixels per character, a
    // cell that matches no glyph of the font read as blank; the cursor at the start of the
    // last row that holds text.
    textcon::Console* read(Machine& machine);

  private:
    using Glyph = std::array<u8, textcon::Console::kCellHeight>;

    std::map<Glyph, char> glyphs_; // the font's glyphs, each with the first character drawn so
    runtime::Picture picture_;
    std::vector<u8> shadow_; // the grid console's own frame buffer, outside console memory
    std::optional<textcon::Console> grid_;
};

} // namespace sim::boot
