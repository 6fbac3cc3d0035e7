#include "sim/machine.h"

#include <cstdio>
#include <cstdlib>

namespace sim {

namespace {
Machine* current = nullptr;
} // namespace

Machine::Machine(MachineConfig config)
    : config_(std::move(config)),
      sd_(ios_.add(std::make_unique<ios::SdioSlot0>(memory_, clock_, config_.sd))) {}

Machine::~Machine() = default;

Machine& machine() {
    if (current == nullptr) {
        std::fputs("sim: no machine is powered on\n", stderr);
        std::abort();
    }
    return *current;
}

MachineScope::MachineScope(Machine& m) : previous_(current) {
    current = &m;
}

MachineScope::~MachineScope() {
    current = previous_;
}

} // namespace sim
