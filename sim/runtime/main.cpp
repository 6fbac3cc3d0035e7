// The host process entry of a program built for the simulated console: reads the simulator's
// options and runs the program's driver, whose main the host build renames console_main. Built
// into each program (pellowin_host_entry) with the controls it reads, PELLOWIN_CONTROLS.
#include "sim/runtime/keys.h"
#include "sim/runtime/options.h"
#include "sim/runtime/run.h"

int console_main();

int main(int argc, char** argv) {
    sim::runtime::Options options;
    options.controls = PELLOWIN_CONTROLS;
    if (const auto status = sim::runtime::parse_options(argc, argv, options)) {
        return *status;
    }
    return sim::runtime::run(options, console_main);
}
