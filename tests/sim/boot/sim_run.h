// A loader played headless in the simulated console with a card and a script, and what the run
// left: the host build (the loader built for the simulator) or the console build (the loader
// built for the console, started by console_sim). The tests of console_sim and of Dolphin play
// the same scripts in both.
#pragma once

#include "tests/e2e/harness.h"

#include <optional>
#include <string>
#include <vector>

namespace boot_test {

// Which build runs: the host build's program, or console_sim with the console build's file
// (image, an ELF or DOL file).
struct Build {
    std::string program;
    std::string image{};
};

struct SimRun {
    e2e::Result result;
    std::vector<std::string> screen; // the screen's text at the end (--screen)
    std::vector<e2e::json> trace;
    std::optional<e2e::Image> shot; // the picture on the screen at the end (--screenshot)
    // The console text line by line as the console build mirrors it to its text channel: the
    // host build's console text, split so; the console build's OSReport calls.
    std::vector<std::string> lines;
};

// Plays script on card (--sd) in build, with more of the simulator's options.
SimRun run_sim(const Build& build, const std::string& card, const std::string& script,
               const std::vector<std::string>& options = {});

} // namespace boot_test
