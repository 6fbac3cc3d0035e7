// A program for the console that computes and touches no hardware but to report: it fills 1 MiB
// with pseudo-random words (xorshift32), takes the CRC-32 of those bytes (the reflected
// polynomial 0xEDB88320, table-driven), sorts the 262,144 words with a heap sort, checks their
// order, takes the CRC-32 of the sorted bytes, reports the three results and the time base
// ticks the work took, and returns to the loader; console_sim_bench times it in console_sim and
// Dolphin. With COMPUTE_UNTIMED it reads no time base (the bare emulator of the processor
// benchmark, cpu_bench, has none) and reports 0 ticks.
#include "hardware.h"
#include "report.h"
#include "timer.h"

#define WORDS (1u << 18)

static u32 words[WORDS];
static u32 crc_table[256];

static void make_table(void) {
    for (u32 n = 0; n < 256; ++n) {
        u32 c = n;
        for (int k = 0; k < 8; ++k) {
            c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        crc_table[n] = c;
    }
}

static u32 crc32(const unsigned char* p, u32 len) {
    u32 c = 0xFFFFFFFFu;
    for (u32 i = 0; i < len; ++i) {
        c = crc_table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    }
    return c ^ 0xFFFFFFFFu;
}

// Moves the word at root down the heap of the first count words until neither child is larger.
static void sift_down(u32* a, u32 root, u32 count) {
    const u32 value = a[root];
    while (2 * root + 1 < count) {
        u32 child = 2 * root + 1;
        if (child + 1 < count && a[child + 1] > a[child]) {
            ++child;
        }
        if (a[child] <= value) {
            break;
        }
        a[root] = a[child];
        root = child;
    }
    a[root] = value;
}

static void heap_sort(u32* a, u32 count) {
    for (u32 i = count / 2; i-- > 0;) {
        sift_down(a, i, count);
    }
    for (u32 end = count - 1; end > 0; --end) {
        const u32 top = a[0];
        a[0] = a[end];
        a[end] = top;
        sift_down(a, 0, end);
    }
}

void sample_main(void) {
    OSReport("COMPUTE: CRC-32 and heap sort of 1 MiB\n");
#ifdef COMPUTE_UNTIMED
    const u64 start = 0;
#else
    const u64 start = timebase();
#endif
    u32 x = 0x2545F491u;
    for (u32 i = 0; i < WORDS; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        words[i] = x;
    }
    make_table();
    const u32 before = crc32((const unsigned char*)words, sizeof words);
    heap_sort(words, WORDS);
    u32 ordered = 1;
    for (u32 i = 1; i < WORDS; ++i) {
        if (words[i - 1] > words[i]) {
            ordered = 0;
        }
    }
    const u32 after = crc32((const unsigned char*)words, sizeof words);
#ifdef COMPUTE_UNTIMED
    const u32 ticks = (u32)start;
#else
    const u32 ticks = (u32)(timebase() - start);
#endif
    OSReport("COMPUTE: CRC-32 %08X, %s, sorted CRC-32 %08X, %u ticks\n", before,
             ordered ? "in order" : "OUT OF ORDER", after, ticks);
}
