// Platform calls: machine state, exception vectors, hardware registers.
#include "platform/processor.h"

#include "platform/memory.h"
#include "sim/fault.h"
#include "sim/machine.h"

#include <cstdio>
#include <iterator>

namespace {

// Offsets of the processor's exception vectors 0 to 14 in low memory.
constexpr u32 kVectors[15] = {0x0100, 0x0200, 0x0300, 0x0400, 0x0500, 0x0600, 0x0700, 0x0800,
                              0x0900, 0x0C00, 0x0D00, 0x0F00, 0x1300, 0x1400, 0x1700};
constexpr u32 kRfi = 0x4C000064;

} // namespace

u32 mfmsr() {
    return sim::machine().msr;
}

void mtmsr(u32 msr) {
    sim::Machine& m = sim::machine();
    const bool enables = (m.msr & MSR_EE) == 0 && (msr & MSR_EE) != 0;
    m.msr = msr;
    if (m.trace().active()) {
        m.trace().add({{"ev", "msr"}, {"msr", msr}});
    }
    // As on the processor, an external interrupt waiting while EE was off is taken as soon as
    // EE is set again.
    if (enables) {
        m.interrupts_enabled();
    }
}

void __exception_closeall() {
    sim::Machine& m = sim::machine();
    m.msr &= ~MSR_EE;
    for (const u32 offset : kVectors) {
        store_be32(m.memory().cpu(MEM1_BASE + offset, 4), kRfi);
    }
    m.vectors_closed = true;
    m.trace().add({{"ev", "exceptions_closed"}, {"msr", m.msr}});
}

// The simulated console keeps no handlers in the vectors: only the closed words are written.
ExceptionVectors exception_vector_range() {
    return {MEM1_BASE + kVectors[0], kVectors[std::size(kVectors) - 1] + 4 - kVectors[0]};
}

void __IOS_ShutdownSubsystems() {
    sim::machine().ios().close_platform_services();
}

u32 hw_read32(u32 addr) {
    sim::Machine& m = sim::machine();
    switch (addr) {
    case PI_INTSR:
        return m.reset_down ? 0 : PI_RESET_RELEASED;
    case HW_GPIO_OUT:
        return m.gpio_out;
    default:
        break;
    }
    char what[64];
    std::snprintf(what, sizeof what, "read of unknown hardware register 0x%08X", addr);
    throw sim::MachineFault(what, addr);
}

void hw_write32(u32 addr, u32 value) {
    sim::Machine& m = sim::machine();
    if (addr == HW_GPIO_OUT) {
        m.gpio_out = value;
        m.trace().add({{"ev", "hw_write"}, {"addr", addr}, {"value", value}});
        return;
    }
    char what[64];
    std::snprintf(what, sizeof what, "write of unknown hardware register 0x%08X", addr);
    throw sim::MachineFault(what, addr);
}
