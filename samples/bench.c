// The processor benchmark's loops (cpu_bench), each forever: with BENCH_COPY a loader-style
// copy of 1 MiB from the load buffer into the first bank, word by word as an image loader
// places a section; with BENCH_BYTES the painter below by bytes, through the view BENCH_BYTES
// names (CACHED or UNCACHED: the cost of the uncached view's sub-word stores, which the bus
// widens to 8 bytes); with BENCH_TIMEBASE_SITES=N time base reads, N distinct mftb instructions
// one after another in each pass; otherwise the frame-buffer painter, filling the shown frame
// buffer's 640 x 480 pixels through the uncached view, a new colour each pass.
#include "hardware.h"

#define FB_WORDS (640u * 480u / 2u)
#define COPY_WORDS (1u << 18)
#define BENCH_TEXT(x) #x
#define BENCH_REPEAT(n) BENCH_TEXT(n)

void sample_main(void) {
#if defined(BENCH_TIMEBASE_SITES)
    while (1) {
        u32 tb;
        __asm__ volatile(".rept " BENCH_REPEAT(BENCH_TIMEBASE_SITES) "\n\tmftb %0\n\t.endr"
                         : "=r"(tb));
    }
#elif defined(BENCH_COPY)
    while (1) {
        const volatile u32* from = (const volatile u32*)0x92000000u;
        volatile u32* to = (volatile u32*)0x80100000u;
        for (u32 i = 0; i < COPY_WORDS; ++i) {
            to[i] = from[i];
        }
    }
#elif defined(BENCH_BYTES)
    volatile unsigned char* bytes =
        (volatile unsigned char*)(vi_fbl_physical(VI_TFBL) | BENCH_BYTES);
    for (u32 colour = 0;; ++colour) {
        for (u32 i = 0; i < FB_WORDS * 4; ++i) {
            bytes[i] = (unsigned char)colour;
        }
    }
#else
    volatile u32* pixels = (volatile u32*)(vi_fbl_physical(VI_TFBL) | UNCACHED);
    for (u32 colour = 0;; colour += 0x01010101u) {
        for (u32 i = 0; i < FB_WORDS; ++i) {
            pixels[i] = colour;
        }
    }
#endif
}
