// Runs of the programs for the console in Dolphin (tools/dolphin/dolphin_run) beside the same
// script in the simulated console, and the console text of both, line by line.
#pragma once

#include "tests/e2e/harness.h"

#include <optional>
#include <spawn.h>
#include <string>
#include <vector>

namespace console_test {

using e2e::split_lines;
// The lines, each with its line feed.
std::string joined(const std::vector<std::string>& lines);

// How both machines run: the console's video setting (ntsc, pal, eurgb60) and whether each
// writes the picture on its screen at the end.
struct RunOptions {
    std::string tv = "ntsc";
    bool pictures = false;
};

struct Runs {
    e2e::Result dolphin;
    std::vector<std::string> dolphin_lines;
    // What the programs sent to the USB Gecko in Dolphin: the started sample's reports.
    std::vector<std::string> gecko_lines;
    std::vector<std::string> sim_lines;
    // With pictures: the pictures on both screens at the end.
    std::optional<e2e::Image> dolphin_picture;
    std::optional<e2e::Image> sim_picture;
};

// Plays script on card with the console's program in Dolphin and the simulator's program in the
// simulated console; a failed run is reported as a test failure, with Dolphin's log.
Runs run_both(const std::string& console_program, const std::string& sim_program,
              const std::string& card, const std::string& script, const RunOptions& options = {});

// Starts dolphin_run with options (what follows its name: the options and the program) and
// actions for its descriptors, then destroys actions: dolphin_run's process id, or -1 when it
// could not be started.
pid_t spawn_dolphin_run(const std::vector<std::string>& options,
                        posix_spawn_file_actions_t& actions);

// Expects the same picture from both machines: the same size, and every pixel of the first
// lines (0: all) within 2 levels in each of red, green and blue. When they differ, the failure
// names the first pixel that does and writes both pictures and their difference (white where a
// channel is off by more) into dolphin-pictures/TEST beside the test's log.
void expect_same_picture(const Runs& r, unsigned lines = 0);

} // namespace console_test
