// The simulator's command line.
#pragma once

#include "platform/gctypes.h"

#include <optional>
#include <string>
#include <vector>

namespace sim::runtime {

// A range of simulated memory written to a file at the end of the run (--dump ADDR:LEN:FILE).
struct Dump {
    u32 addr;
    u32 len;
    std::string file;
};

struct Options {
    std::string program; // the program's name, for messages
    std::string image;   // the executable a direct boot starts (console_sim)
    std::string sd;      // card image; empty: no card
    std::string sd_dir;  // a host folder a card is made from for the run, instead of sd
    u32 tv_mode = 0;     // TV-mode code the console reports
    bool headless = false;
    bool window = false; // the window front end instead of the terminal
    int scale = 2;       // the window's picture: the console's pixels scaled by this
    std::string script;
    std::string screen;
    std::string screenshot;
    std::string trace;
    u64 max_frames = 0; // 0: no limit
    std::vector<std::string> sd_faults;
    int wiimotes = 1;                    // virtual Wii Remotes in range, in sync mode
    std::vector<std::string> bt_devices; // other Bluetooth devices: ADDRESS,CLASS
    std::vector<std::string> bt_faults;
    u16 net_port = 4299; // the host's port (on 127.0.0.1) for the console's network; 0: none
    std::vector<std::string> net_faults;
    bool entry_returns = false;
    bool cpu = true;    // the started program runs on the emulated processor
    u64 cpu_budget = 0; // its processor cycles a frame; 0: the clock rate
    std::vector<Dump> dumps;
    unsigned controls = 3; // the program's Controls (sim/runtime/keys.h), for its keys' help
};

// What the command line is for: a loader built for the simulated console, or a program for
// the console itself started directly (its file the one positional argument; the options of
// the loader's hand-over are left out).
enum class Runs { Loader, DirectBoot };

// Reads the command line into options. nullopt to go on; otherwise the process's exit status
// (0 after --help, 2 for bad options), the help or the reason already printed.
std::optional<int> parse_options(int argc, char** argv, Options& options, Runs runs = Runs::Loader);

} // namespace sim::runtime
