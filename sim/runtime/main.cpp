// The host process entry of a program built for the simulated console: reads the simulator's
// options and runs the program's driver, whose main the host build renames console_main.
#include "sim/runtime/options.h"
#include "sim/runtime/run.h"

int console_main();

int main(int argc, char** argv) {
    sim::runtime::Options options;
    if (const auto status = sim::runtime::parse_options(argc, argv, options)) {
        return *status;
    }
    return sim::runtime::run(options, console_main);
}
