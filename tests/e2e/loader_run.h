// loader_text run headless on a card image with a script, and readers for what the run left:
// the menus it drew, the console lines it printed, the card's sector reads, memory dumps.
#pragma once

#include "platform/gctypes.h"
#include "tests/e2e/harness.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

// What a run is given besides the card and the script.
struct RunOptions {
    std::vector<std::string> faults{};       // --sd-fault specs
    std::vector<std::pair<u32, u32>> dump{}; // (address, length) ranges written at the end
    bool entry_returns = false;
    // The started program runs on the emulated processor; off, the run ends at the hand-over.
    bool cpu = false;
    // Also write a screenshot at the end (LoaderRun::screenshot).
    bool screenshot = false;
    std::vector<std::string> simulator{}; // more of the simulator's options (--wiimotes, ...)
    std::string program{};                // the built program to run; empty: loader_text
};

// One CMD18 the program sent to the card.
struct SectorRead {
    size_t event; // index in the trace
    u64 block;    // first block; absent on a request refused before the card saw it
    u32 count;
    int result;
};

// One menu screen: the lines between the clear and the two line feeds that end it.
using Menu = std::vector<std::string>;

struct LoaderRun {
    int status = -1;
    std::string err; // the simulator's own messages
    std::vector<std::string> screen;
    std::vector<json> trace;
    std::string text;                   // everything written to the console, in order
    std::map<u32, std::string> dumps;   // by address
    std::vector<size_t> console_events; // trace indices of the console events
    std::optional<Image> screenshot;    // when asked for

    // Index in the trace of the console event that completes the first occurrence of needle
    // in the console text at or after text offset from; npos if there is none.
    size_t event_of(const std::string& needle, size_t from = 0) const;
    // The menus drawn, in order: each is the text after a clear sequence up to the two line
    // feeds that end it.
    std::vector<Menu> menus() const;
    // The console text after the last menu's end, split into lines (a last line without line
    // feed included).
    std::vector<std::string> lines_after_last_menu() const;
    // The card reads between trace indices [from, to).
    std::vector<SectorRead> reads(size_t from = 0, size_t to = SIZE_MAX) const;
    // The events of one kind ("ev") with their trace indices.
    std::vector<std::pair<size_t, json>> of(const std::string& kind) const;
};

// Runs the built loader_text (LOADER_TEXT), or options.program, headless with card in the slot
// (empty: none) and script.
LoaderRun run_loader(const std::string& card, const std::string& script,
                     const RunOptions& options = {});

// The menu that the program draws for names with its window at window and cursor at cursor:
// the names from window, at most 24, the one at cursor prefixed with ">>".
Menu menu_of(const std::vector<std::string>& names, size_t window, size_t cursor);

// Splits a space-separated list (the name lists that the build passes in).
std::vector<std::string> words(const std::string& s);

// The script that selects the name at index in the load card's menu: the key wait, A, the
// first menu, index presses of Down, A.
std::string select_script(const std::string& first_name, size_t index);

// A card image's bytes, read in one piece (images are megabytes long); empty if it cannot be
// read.
std::string read_image(const std::string& path);

// The first 512-aligned block of the card image equal to the 512 bytes of block; npos if none.
size_t find_block(const std::string& image, const std::string& block);

} // namespace e2e
