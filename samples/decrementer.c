// A program for the console that takes decrementer interrupts: it installs a handler at the
// decrementer's vector that counts its interrupts and sets the decrementer again, sets it to a
// millisecond, turns external interrupts on for one second of the time base, then off, and
// reports how many interrupts came. Then it closes the vector again and returns to the loader.
#include "report.h"
#include "timer.h"

#define DECREMENTER_VECTOR 0x80000900u
#define PERIOD (TB_TICKS_PER_SECOND / 1000u)
#define RFI 0x4C000064u

// The handler touches no memory, so it runs as it is with address translation off: it counts
// in SPRG1 and takes the period from SPRG2, saving r3 in SPRG0.
static const u32 handler[] = {
    0x7C7043A6, // mtsprg0 r3
    0x7C7142A6, // mfsprg1 r3
    0x38630001, // addi r3, r3, 1
    0x7C7143A6, // mtsprg1 r3
    0x7C7242A6, // mfsprg2 r3
    0x7C7603A6, // mtdec r3
    0x7C7042A6, // mfsprg0 r3
    RFI,
};

// Spins count turns of a counted branch: the wait reads the time base between such pauses, so
// that its interrupts, not its reads, take the emulators' time.
static void pause(u32 count) {
    __asm__ volatile("mtctr %0\n1: bdnz 1b" : : "r"(count) : "ctr");
}

void sample_main(void) {
    OSReport("DECREM: counting decrementer interrupts every %u ticks for one second\n", PERIOD);
    const u32 msr = mfmsr();
    mtmsr(msr & ~MSR_EE);
    __asm__ volatile("mtsprg1 %0; mtsprg2 %1" : : "r"(0), "r"(PERIOD));
    install_vector(DECREMENTER_VECTOR, handler, sizeof handler / sizeof handler[0]);
    __asm__ volatile("mtdec %0" : : "r"(PERIOD));
    mtmsr(msr | MSR_EE);
    const u64 start = timebase();
    while (timebase() - start < TB_TICKS_PER_SECOND) {
        pause(500);
    }
    mtmsr(msr & ~MSR_EE);
    u32 count;
    __asm__ volatile("mfsprg1 %0" : "=r"(count));
    const u32 closed = RFI;
    install_vector(DECREMENTER_VECTOR, &closed, 1);
    mtmsr(msr);
    OSReport("DECREM: %u interrupts in one second\n", count);
}
