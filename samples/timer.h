// The processor's time base and decrementer, and the exception state the samples that keep
// time use.
#ifndef SAMPLES_TIMER_H
#define SAMPLES_TIMER_H

#include "hardware.h"

typedef unsigned long long u64;

// The time base counts at a quarter of the bus clock: 60,750,000 ticks a second.
#define TB_TICKS_PER_SECOND 60750000u

// Machine state: external interrupts enabled.
#define MSR_EE 0x8000u

// The console's emulator boots a program as a Wii program (the Wii's clocks, the time base at
// 60.75 MHz) only if its code holds a move to HID4. A program that includes this header holds
// one, in its code, never run.
__attribute__((section(".text.hid4"), used)) static const u32 hid4_move = 0x7C73FBA6;

static inline u64 timebase(void) {
    u32 hi, lo, again;
    do {
        __asm__ volatile("mftbu %0" : "=r"(hi));
        __asm__ volatile("mftb %0" : "=r"(lo));
        __asm__ volatile("mftbu %0" : "=r"(again));
    } while (hi != again);
    return (u64)hi << 32 | lo;
}

static inline u32 mfmsr(void) {
    u32 msr;
    __asm__ volatile("mfmsr %0" : "=r"(msr));
    return msr;
}

static inline void mtmsr(u32 msr) {
    __asm__ volatile("mtmsr %0; isync" : : "r"(msr) : "memory");
}

// Writes count words at an exception vector and makes the processor fetch them: data cache
// stored, instruction cache dropped.
static inline void install_vector(u32 vector, const u32* words, u32 count) {
    volatile u32* at = (volatile u32*)vector;
    for (u32 i = 0; i < count; ++i) {
        at[i] = words[i];
    }
    for (u32 line = vector; line < vector + count * 4; line += 32) {
        __asm__ volatile("dcbst 0, %0; sync; icbi 0, %0" : : "r"(line) : "memory");
    }
    __asm__ volatile("sync; isync" : : : "memory");
}

#endif
