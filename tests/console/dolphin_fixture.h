// Runs of the programs for the console in Dolphin (tools/dolphin/dolphin_run) beside the same
// script in the simulated console, in both of its builds: the loader built for the simulator
// (the host build) and the program Dolphin runs, started by console_sim. The console text of
// the three machines is compared line by line, their pictures pixel by pixel.
#pragma once

#include "tests/e2e/harness.h"
#include "tests/sim/boot/sim_run.h"

#include <functional>
#include <optional>
#include <spawn.h>
#include <string>
#include <vector>

namespace console_test {

using e2e::split_lines;
// The lines, each with its line feed.
std::string joined(const std::vector<std::string>& lines);

// How the machines run: the console's video setting (ntsc, pal, eurgb60) and whether each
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
    // With pictures: the picture on Dolphin's screen at the end.
    std::optional<e2e::Image> dolphin_picture;
    // The host build and the console build in the simulated console (their text in lines,
    // their pictures in shot).
    boot_test::SimRun host;
    boot_test::SimRun console_sim;
};

// Plays script on card with the console's program in Dolphin and in console_sim, and the
// simulator's program in the simulated console; a failed run is reported as a test failure,
// with Dolphin's log. Only Dolphin has a network: its receiver's line is left out of its lines.
Runs run_three(const std::string& console_program, const std::string& sim_program,
               const std::string& card, const std::string& script, const RunOptions& options = {});

// Expects the same console text from Dolphin as from each build in the simulated console, of
// the part that part takes from a machine's lines (all of them by default).
void expect_same_text(
    const Runs& r,
    const std::function<std::string(const std::vector<std::string>&)>& part = joined);

// Starts dolphin_run with options (what follows its name: the options and the program) and
// actions for its descriptors, then destroys actions: dolphin_run's process id, or -1 when it
// could not be started.
pid_t spawn_dolphin_run(const std::vector<std::string>& options,
                        posix_spawn_file_actions_t& actions);

// Expects Dolphin's picture from each build in the simulated console: the same size, and every
// pixel of the first lines (0: all but the last text row, where Dolphin alone shows the network
// receiver's line) within 2 levels in each of red, green and blue. When one
// differs, the failure names the first pixel that does and writes the three pictures
// (dolphin.png, sim.png from the host build, console_sim.png) and the difference of each that
// differs from Dolphin's (difference.png, console_sim-difference.png: white where a channel is
// off by more) into dolphin-pictures/TEST beside the test's log.
void expect_same_picture(const Runs& r, unsigned lines = 0);

} // namespace console_test
