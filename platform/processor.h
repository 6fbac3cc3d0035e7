// The processor's machine state, exception vectors, hardware registers and the jump into a
// loaded program.
#pragma once

#include "platform/gctypes.h"
#include "platform/powerpc.h"

u32 mfmsr();
// Writes the machine state word. Setting EE takes at once the external interrupts that came
// while it was off (asynchronous IOS replies, alarms), as the processor does.
void mtmsr(u32 msr);

// Switches external interrupts off; returns the machine state word as it was.
inline u32 cpu_isr_disable() {
    const u32 msr = mfmsr();
    mtmsr(msr & ~MSR_EE);
    return msr;
}
// Writes a machine state word saved by cpu_isr_disable() back whole.
inline void cpu_isr_restore(u32 msr) {
    mtmsr(msr);
}

// Makes exception vectors 0 to 14 bare returns and switches interrupts off.
void __exception_closeall();

// The memory that __exception_closeall() writes, together with the exception handlers the
// platform keeps in the vectors until then, as one range in the cached view: a loaded program's
// sections must stay clear of it.
struct ExceptionVectors {
    u32 addr;
    u32 size;
};
ExceptionVectors exception_vector_range();
// Closes the IOS services that the platform opened at start-up.
void __IOS_ShutdownSubsystems();

// One 32-bit access to a hardware register.
u32 hw_read32(u32 addr);
void hw_write32(u32 addr, u32 value);

// Hardware registers the loaders touch.
constexpr u32 PI_INTSR = 0xCC003000; // interrupt cause; bit 16 = Reset switch released
constexpr u32 PI_RESET_RELEASED = 0x10000;
constexpr u32 HW_GPIO_OUT = 0xCD0000C0; // Hollywood GPIO outputs; bit 0x100 = sensor bar
constexpr u32 GPIO_SENSOR_BAR = 0x100;

// Calls the code at console address entry as a function with no arguments and no result.
void call_entry(u32 entry);

// The time base: ticks since start-up, at a quarter of the 243 MHz bus clock.
constexpr u64 TB_TIMER_CLOCK_HZ = 243000000 / 4;
u64 gettime();

// Sleeps for the given number of microseconds.
extern "C" int usleep(unsigned int microseconds);
