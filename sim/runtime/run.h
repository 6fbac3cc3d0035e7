// One run of a program on the simulated console, from power-on to the exit status.
#pragma once

#include "sim/runtime/options.h"
#include "sim/script/status.h"

namespace sim::runtime {

// Powers a machine on as options say, enters driver (the program's renamed main) and plays
// the run to its end; then writes the screen, screenshot and memory dumps asked for. Returns
// the run's exit status (sim/script/status.h).
int run(const Options& options, int (*driver)());

} // namespace sim::runtime
