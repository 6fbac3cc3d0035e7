// A program for the console that shows it has been placed and started.
//
// It checks that its initialised data arrived as linked and that its zero-filled memory is
// clear, paints the frame buffer that the video interface shows with its colour, and leaves
// two words in low memory: its marker (its tag when the checks passed, BAD_MARKER otherwise)
// at MARKER_ADDR and the physical address of the frame buffer it painted (0 for none) after
// it. Both are written through the uncached view so that they reach memory at once.
//
// SAMPLE_TAG and SAMPLE_COLOUR come from the build; the colour is one Y'CbCr 4:2:2 word, two
// pixels.

typedef unsigned int u32;

// Video interface: top field base register. Bits 23-0 hold the frame buffer's physical address,
// shifted right by 5 when bit 28 is set (the form the system library writes).
#define VI_TFBL 0xCC00201Cu
#define VI_TFBL_SHIFTED 0x10000000u
#define VI_TFBL_ADDRESS 0x00FFFFFFu

#define UNCACHED 0xC0000000u
#define MARKER_ADDR 0x80001800u
#define BAD_MARKER 0x42414421u // "BAD!"

// 640 x 480 pixels, two to a word: the NTSC frame buffer (the top of a PAL one).
#define FB_WORDS (640u * 480u / 2u)

// Initialised data twice, read-only in .rodata and writable in .data, and zero-filled memory
// in .bss. Read through volatile: the checks must read memory, not what the compiler knows.
static const u32 expected_data[4] = {0x01234567, 0x89ABCDEF, SAMPLE_TAG, SAMPLE_COLOUR};
static volatile u32 linked_data[4] = {0x01234567, 0x89ABCDEF, SAMPLE_TAG, SAMPLE_COLOUR};
static volatile u32 zero_filled[64];

static u32 placed_as_linked(void) {
    u32 ok = 1;
    for (u32 i = 0; i < 4; ++i) {
        ok = ok && linked_data[i] == ((const volatile u32*)expected_data)[i];
    }
    for (u32 i = 0; i < 64; ++i) {
        ok = ok && zero_filled[i] == 0;
    }
    return ok;
}

// Physical address of the frame buffer the video interface shows, 0 when none is set.
static u32 shown_framebuffer(void) {
    const u32 reg = *(volatile u32*)VI_TFBL;
    const u32 base = reg & VI_TFBL_ADDRESS;
    return (reg & VI_TFBL_SHIFTED) != 0 ? base << 5 : base;
}

void sample_main(void) {
    volatile u32* marker = (volatile u32*)(MARKER_ADDR | UNCACHED);
    const u32 ok = placed_as_linked();
    const u32 fb = shown_framebuffer();
    if (fb != 0) {
        volatile u32* pixels = (volatile u32*)(fb | UNCACHED);
        for (u32 i = 0; i < FB_WORDS; ++i) {
            pixels[i] = SAMPLE_COLOUR;
        }
    }
    marker[1] = fb;
    marker[0] = ok ? SAMPLE_TAG : BAD_MARKER;
}
