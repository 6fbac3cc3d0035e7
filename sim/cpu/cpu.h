// The console's processor, a PowerPC 750CL, emulated with Unicorn: it runs the program the
// loader handed the machine over to, over the machine's memory (both banks, each through its
// cached and uncached views) and the hardware registers of sim/hardware/registers.h.
#pragma once

#include "platform/gctypes.h"

#include <array>
#include <functional>

namespace sim {

class Machine;

namespace cpu {

// The processor's clock: 729 MHz.
constexpr u64 kClockHz = 729'000'000;
// Processor cycles a hardware register access costs: the load or store waits for the bus
// round trip to the chipset over a bus clocked at a third of the processor's rate (the
// simulator's estimate). It is what keeps a program that polls a register from spending a
// whole frame's cycles in a few instructions.
constexpr u64 kRegisterCycles = 100;
// Where control returns to when the program returns: the loader's code after the call.
constexpr u32 kReturnAddress = 0x80A00100;
// The stack pointer the program starts with: the loader's own stack, below its arena.
constexpr u32 kStackPointer = 0x80FFFF00;

// Cycles of a frame of frame_us microseconds at the processor's clock.
constexpr u64 frame_cycles(u64 frame_us) {
    return kClockHz * frame_us / 1'000'000;
}

// Runs the program at entry on m as the hand-over left the machine (external interrupts off,
// the loader's frame buffer shown, its stack in r1, the return into the loader in LR), one
// frame at a time: budget processor cycles (an instruction is one cycle, a register access
// kRegisterCycles; 0: the frame's length at the clock rate), then m.retrace(), so the script,
// the end rules and the front ends keep acting. Returns when the program returns. A machine
// fault (an access outside RAM and the registers, an illegal instruction, an exception the
// vectors the loader closed cannot handle: all but the decrementer's, whose rfi there returns)
// throws MachineFault naming the address and the instruction.
void run(Machine& m, u32 entry, u64 budget = 0);

// Memory as the processor sees it: len bytes at a processor address of RAM, a cached address
// through the processor's data cache; nullptr outside RAM.
using Seen = std::function<const u8*(u32 addr, u32 len)>;

// The processor's state at a program's first instruction.
struct Start {
    u32 entry;
    u32 msr;            // the machine state word
    u32 return_address; // in LR: the run ends when the program returns there
    // A function of the program whose calls the simulator watches (0: none): at each call,
    // before the function runs, on_call is given its integer arguments, r3 to r10, memory as
    // the program sees it and the processor's virtual time, in microseconds.
    u32 watched_call = 0;
    std::function<void(const std::array<u32, 8>& args, const Seen& seen, u64 us)> on_call{};
};
// A program started directly, with the console's loader gone (its machine state at entry,
// a return address that nothing of the program's is at); otherwise as run() above.
constexpr u32 kDirectReturnAddress = 0x80001800; // just above the exception vectors
void run(Machine& m, const Start& start, u64 budget = 0);

} // namespace cpu
} // namespace sim
