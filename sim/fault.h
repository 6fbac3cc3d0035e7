// How a run of the simulated console stops early.
#pragma once

#include "platform/gctypes.h"

#include <stdexcept>
#include <string>

namespace sim {

// The console would crash here: an access outside RAM, a jump into nowhere. The runtime
// reports it and ends the run with status 3; unit tests expect it where a crash is the point.
struct MachineFault : std::runtime_error {
    MachineFault(const std::string& what, u32 address)
        : std::runtime_error(what), address(address) {}
    u32 address;
};

// The run is over (script done, hand-over, idle limit, quit): unwinds to the runtime, which
// exits with status.
struct RunEnd {
    int status;
};

} // namespace sim
