// The wait points: where the program, waiting for the retrace, sleeping or asleep on a thread
// queue, takes what the machine has for it. IPC replies are taken at every look; the callbacks
// of replied asynchronous requests and of due alarms run in the receive context.
#include "console/hardware.h"
#include "platform/processor.h"

namespace {

// Between two looks at the machine while the program waits or sleeps.
constexpr u32 kIdlePollUs = 50;

// Runs what the machine has for the receive context, with interrupts off, once at a time.
bool delivering = false;

void deliver() {
    delivering = true;
    const u32 msr = cpu_isr_disable();
    console::ipc_run_replies();
    console::alarms_run();
    cpu_isr_restore(msr);
    delivering = false;
}

void poll(bool interrupts_on) {
    console::ipc_poll();
    if (interrupts_on && !delivering) {
        deliver();
    }
}

} // namespace

void console::poll_machine() {
    poll((mfmsr() & MSR_EE) != 0);
}

void console::wait_us(u32 us) {
    const u64 end = time_base() + us_to_ticks(us);
    while (time_base() < end) {
        ipc_poll();
        spin_us(kIdlePollUs);
    }
    poll_machine();
}

void console::idle() {
    poll(true);
    spin_us(kIdlePollUs);
}
