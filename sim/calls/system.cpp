// Platform calls: sleeping on the virtual clock, and the jump into a loaded program.
#include "platform/processor.h"

#include "sim/fault.h"
#include "sim/machine.h"

// Interposes the C library's usleep in the simulator's programs: a sleep is virtual time, in
// which device events and (with EE set) interrupts go on.
extern "C" int usleep(unsigned int microseconds) {
    sim::Machine& m = sim::machine();
    m.sleep_us(microseconds);
    m.trace().add({{"ev", "sleep"}, {"us", microseconds}});
    return 0;
}

// The time base follows the virtual clock: 60.75 ticks a microsecond.
u64 gettime() {
    return sim::machine().clock().now_us() * (TB_TIMER_CLOCK_HZ / 250000) / 4;
}

void call_entry(u32 entry) {
    sim::Machine& m = sim::machine();
    m.entered = entry;
    m.trace().add({{"ev", "handover"},
                   {"entry", entry},
                   {"msr", m.msr},
                   {"ee", (m.msr & MSR_EE) != 0},
                   {"vectors_closed", m.vectors_closed},
                   {"xfb", m.video().shown_framebuffer()},
                   {"open_fds", m.ios().open_count()}});
    if (!m.config().entry_returns) {
        if (!m.config().processor) {
            throw sim::RunEnd{0};
        }
        m.config().processor(m, entry);
    }
    m.program_returned = true;
}
