// A program for the console that shows what each kind of store writes: for each store
// instruction of a table, at an offset into a block of 16 bytes (aligned and not), through the
// cached and the uncached view of each bank, it fills the block with a known pattern, stores the
// register 0x11223344 (1.5 or 1.0000000000000002 for the floating-point stores), writes the
// cached view's line back and reports the block's four words as memory holds them:
//   STORE stb+1 uncached MEM1: 33441122 33441122 A8A9AAAB ACADAEAF
// On the console an uncached store of less than an aligned word writes the whole 8 bytes around
// it; the cached view and the whole words are exact.
#include "report.h"
#include "timer.h"

// The blocks, in the first and the second bank (cached addresses), and the views' segments.
#define BLOCK_MEM1 0x80100000u
#define BLOCK_MEM2 0x91100000u
#define PHYSICAL_MASK 0x3FFFFFFFu
#define REGISTER 0x11223344u

typedef void (*store_fn)(u32 ea);

static const double double_value = 1.0000000000000002; // 0x3FF0000000000001
static const float single_value = 1.5f;                // 0x3FC00000

// Each case's code stores at ea (rA + 0 for the D forms, 0 + rB for the X forms).
#define INTEGER_STORE(fn, code)                                                                    \
    static void fn(u32 ea) {                                                                       \
        __asm__ volatile(code : : "r"(REGISTER), "b"(ea), "r"(0) : "memory", "r6");                \
    }
INTEGER_STORE(store_stb, "stb %0, 0(%1)")
INTEGER_STORE(store_stbx, "stbx %0, %2, %1")
INTEGER_STORE(store_stbu, "addi r6, %1, -1; stbu %0, 1(r6)")
INTEGER_STORE(store_sth, "sth %0, 0(%1)")
INTEGER_STORE(store_sthx, "sthx %0, %2, %1")
INTEGER_STORE(store_sthbrx, "sthbrx %0, %2, %1")
INTEGER_STORE(store_stw, "stw %0, 0(%1)")
INTEGER_STORE(store_stwx, "stwx %0, %2, %1")
INTEGER_STORE(store_stwbrx, "stwbrx %0, %2, %1")
static void store_stmw(u32 ea) {
    __asm__ volatile("lis r29, 0x5566; ori r29, r29, 0x7788; lis r30, 0x99AA; ori r30, r30, 0xBBCC;"
                     "lis r31, 0xDDEE; ori r31, r31, 0xFF00; stmw r29, 0(%0)"
                     :
                     : "b"(ea)
                     : "memory", "r29", "r30", "r31");
}

static void store_stfs(u32 ea) {
    __asm__ volatile("stfs %0, 0(%1)" : : "f"(single_value), "b"(ea) : "memory");
}

static void store_stfd(u32 ea) {
    __asm__ volatile("stfd %0, 0(%1)" : : "f"(double_value), "b"(ea) : "memory");
}

struct Case {
    const char* name;
    store_fn store;
    u32 offset;
};

// Floating-point stores only word-aligned: the console takes an alignment exception otherwise.
static const struct Case cases[] = {
    {"stb", store_stb, 0},       {"stb", store_stb, 1},   {"stb", store_stb, 2},
    {"stb", store_stb, 3},       {"stb", store_stb, 5},   {"stb", store_stb, 9},
    {"stbx", store_stbx, 6},     {"stbu", store_stbu, 4}, {"sth", store_sth, 0},
    {"sth", store_sth, 1},       {"sth", store_sth, 2},   {"sth", store_sth, 3},
    {"sth", store_sth, 6},       {"sth", store_sth, 7},   {"sthx", store_sthx, 10},
    {"sthbrx", store_sthbrx, 2}, {"stw", store_stw, 0},   {"stw", store_stw, 1},
    {"stw", store_stw, 2},       {"stw", store_stw, 6},   {"stwx", store_stwx, 4},
    {"stwbrx", store_stwbrx, 4}, {"stfs", store_stfs, 4}, {"stfd", store_stfd, 8},
    {"stfd", store_stfd, 4},     {"stmw", store_stmw, 4},
};

static volatile u32* uncached(u32 addr) {
    return (volatile u32*)((addr & PHYSICAL_MASK) | UNCACHED);
}

static void line_op(u32 addr, int flush) {
    if (flush) {
        __asm__ volatile("dcbf 0, %0; sync" : : "r"(addr) : "memory");
    } else {
        __asm__ volatile("dcbi 0, %0; sync" : : "r"(addr) : "memory");
    }
}

void sample_main(void) {
    OSReport("STORE: started\n");
    for (u32 i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const struct Case* c = &cases[i];
        for (u32 view = 0; view < 2; ++view) {
            for (u32 bank = 0; bank < 2; ++bank) {
                const u32 block = bank == 0 ? BLOCK_MEM1 : BLOCK_MEM2;
                // The pattern in memory, the cached view's line dropped so it reads memory.
                volatile u32* words = uncached(block);
                for (u32 w = 0; w < 4; ++w) {
                    words[w] = 0xA0A1A2A3u + w * 0x04040404u;
                }
                line_op(block, 0);
                c->store((view == 1 ? (block & PHYSICAL_MASK) | UNCACHED : block) + c->offset);
                line_op(block, 1);
                OSReport("STORE %s+%u %s %s: %08X %08X %08X %08X\n", c->name, c->offset,
                         view == 1 ? "uncached" : "cached", bank == 0 ? "MEM1" : "MEM2", words[0],
                         words[1], words[2], words[3]);
            }
        }
    }
    OSReport("STORE: done\n");
}
