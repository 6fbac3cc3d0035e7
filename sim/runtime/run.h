// One run of a program on the simulated console, from power-on to the exit status.
#pragma once

#include "sim/runtime/options.h"

namespace sim::runtime {

// Exit statuses of a run.
constexpr int kDone = 0;
constexpr int kWaitTimedOut = 1;
constexpr int kBadOptions = 2;
constexpr int kMachineFault = 3;
// Ctrl-C, as a shell reports a process that SIGINT ended.
constexpr int kInterrupted = 130;

// Powers a machine on as options say, enters driver (the program's renamed main) and plays
// the run to its end; then writes the screen, screenshot and memory dumps asked for.
int run(const Options& options, int (*driver)());

} // namespace sim::runtime
