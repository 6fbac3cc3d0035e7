#include "sim/machine.h"

#include <cstdio>
#include <cstdlib>

namespace sim {

namespace {
Machine* current = nullptr;
} // namespace

Machine::Machine(MachineConfig config)
    : config_(std::move(config)),
      sd_(ios_.add(std::make_unique<ios::SdioSlot0>(clock_, trace_, config_.sd))) {}

Machine::~Machine() = default;

void Machine::init_console(u32 fb, int width, int height, int stride) {
    u8* p = memory_.cpu(fb, static_cast<u32>(stride) * static_cast<u32>(height));
    console_.emplace(p, width, height, stride);
}

void Machine::console_write(std::string_view text) {
    trace_.add({{"ev", "console"}, {"text", latin1_to_utf8(text)}});
    if (console_) {
        console_->write(text);
    }
}

void Machine::retrace() {
    clock_.next_frame(video_.frame_us(clock_.frame()));
    trace_.add({{"ev", "vsync"}});
    input_.on_retrace(clock_.frame());
    // By index: a hook may add another.
    for (size_t i = 0; i < retrace_hooks_.size(); ++i) {
        retrace_hooks_[i]();
    }
}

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
