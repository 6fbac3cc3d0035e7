// Runs of the programs for the console in Dolphin (tools/dolphin/dolphin_run) beside the same
// script in the simulated console, and the console text of both, line by line.
#pragma once

#include "tests/e2e/harness.h"

#include <string>
#include <vector>

namespace console_test {

using e2e::split_lines;
// The lines, each with its line feed.
std::string joined(const std::vector<std::string>& lines);

struct Runs {
    e2e::Result dolphin;
    std::vector<std::string> dolphin_lines;
    // What the programs sent to the USB Gecko in Dolphin: the started sample's reports.
    std::vector<std::string> gecko_lines;
    std::vector<std::string> sim_lines;
};

// Plays script on card with the console's program in Dolphin and the simulator's program in the
// simulated console; a failed run is reported as a test failure, with Dolphin's log.
Runs run_both(const std::string& console_program, const std::string& sim_program,
              const std::string& card, const std::string& script);

} // namespace console_test
