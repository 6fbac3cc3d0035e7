// The PowerPC 750CL's architecture facts that the console's runtime and the simulated processor
// both spell: the machine state register's bits, the exception vectors and the rfi instruction.
// Constants only, freestanding.
#pragma once

#include "platform/gctypes.h"

// Machine state register (MSR) bits.
constexpr u32 MSR_ILE = 0x10000; // exceptions taken in little-endian mode
constexpr u32 MSR_EE = 0x8000;   // external interrupts enabled
constexpr u32 MSR_PR = 0x4000;   // problem (user) state
constexpr u32 MSR_FP = 0x2000;   // floating point available
constexpr u32 MSR_ME = 0x1000;   // machine check enabled
constexpr u32 MSR_IP = 0x0040;   // exception prefix: the vectors at VECTORS_PREFIXED
constexpr u32 MSR_IR = 0x0020;   // instruction address translation
constexpr u32 MSR_DR = 0x0010;   // data address translation
constexpr u32 MSR_LE = 0x0001;   // little-endian mode
// The machine state bits an exception saves in SRR1, and those rfi takes back from it.
constexpr u32 SRR1_SAVED = 0x0000FF73;
constexpr u32 MSR_RESTORED = 0x87C0FF73;

// Exception vectors: offsets from address 0, or from VECTORS_PREFIXED while MSR_IP is set.
constexpr u32 VECTORS_PREFIXED = 0xFFF00000;
constexpr u32 VECTOR_EXTERNAL = 0x0500;
constexpr u32 VECTOR_DECREMENTER = 0x0900;

// Return from interrupt: MSR from SRR1, the program goes on at SRR0.
constexpr u32 INSN_RFI = 0x4C000064;
