// A program for the console that shows it has been placed and started, and runs.
//
// It reports through OSReport (the USB Gecko) what it does: it checks that its initialised
// data arrived as linked and that its zero-filled memory is clear, finds the frame buffer the
// video interface shows and paints a picture into it (its colour with a white box in the
// middle), then, once a field, reads controller 1: A switches the picture between its colour
// and yellow, Start returns to the loader. Every 60 fields (a second in the 60 Hz modes) it
// reports that it still runs, with the milliseconds of the time base those 60 fields took.
//
// SAMPLE_TAG (its name, four ASCII characters) and SAMPLE_COLOUR (one Y'CbCr 4:2:2 word, two
// pixels) come from the build.
#include "hardware.h"
#include "report.h"
#include "timer.h"

#define WHITE 0xEB80EB80u
#define YELLOW 0xD210D292u

// The picture: 640 pixels a line, 320 words; the box of 160 x 120 pixels in the middle of the
// first 480 lines.
#define WORDS_PER_LINE 320u
#define BOX_LEFT 120u // words
#define BOX_RIGHT 200u
#define BOX_TOP 180u // lines
#define BOX_BOTTOM 300u

// Initialised data twice, read-only in .rodata and writable in .data, and zero-filled memory
// in .bss. Read through volatile: the checks must read memory, not what the compiler knows.
static const u32 expected_data[4] = {0x01234567, 0x89ABCDEF, SAMPLE_TAG, SAMPLE_COLOUR};
static volatile u32 linked_data[4] = {0x01234567, 0x89ABCDEF, SAMPLE_TAG, SAMPLE_COLOUR};
static volatile u32 zero_filled[64];

static const char name[5] = {(char)(SAMPLE_TAG >> 24), (char)(SAMPLE_TAG >> 16),
                             (char)(SAMPLE_TAG >> 8), (char)SAMPLE_TAG, 0};

static int placed_as_linked(void) {
    int ok = 1;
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
    return vi_fbl_physical(VI_TFBL);
}

// Lines of the frame buffer: 528 for PAL, 480 for NTSC and MPAL.
static u32 shown_lines(void) {
    return VI_DCR_FORMAT(VI_DCR) == 1 ? 528 : 480;
}

static void paint(u32 fb, u32 lines, u32 colour) {
    volatile u32* pixels = (volatile u32*)(fb | UNCACHED);
    for (u32 y = 0; y < lines; ++y) {
        const int box_line = y >= BOX_TOP && y < BOX_BOTTOM;
        for (u32 x = 0; x < WORDS_PER_LINE; ++x) {
            pixels[x] = box_line && x >= BOX_LEFT && x < BOX_RIGHT ? WHITE : colour;
        }
        pixels += WORDS_PER_LINE;
    }
}

// Returns at the start of the next field: the current line counts the whole frame, so a field
// starts at its top and half-way through it.
static void wait_for_field(u16 second) {
    u16 last = VI_VCT;
    while (1) {
        const u16 line = VI_VCT;
        if (vi_field_started(last, line, second)) {
            return;
        }
        last = line;
    }
}

static u32 pad_buttons(void) {
    return SI_C0_IN_HIGH >> 16;
}

void sample_main(void) {
    OSReport("%s: started\n", name);
    if (placed_as_linked()) {
        OSReport("%s: self-check passed: data as linked, zero-filled region clear\n", name);
    } else {
        OSReport("%s: self-check FAILED: data or zero-filled region not as linked\n", name);
    }
    const u32 fb = shown_framebuffer();
    const u32 lines = shown_lines();
    u32 colour = SAMPLE_COLOUR;
    if (fb != 0) {
        OSReport("%s: painting %u lines of the frame buffer at 0x%08X\n", name, lines, fb);
        paint(fb, lines, colour);
    } else {
        OSReport("%s: the video interface shows no frame buffer\n", name);
    }
    OSReport("%s: A changes the colour, Start returns to the loader\n", name);
    u32 held = pad_buttons();
    const u16 second = vi_second_field_line();
    // The time base's low word at the start of field 0, then of the last field reported.
    wait_for_field(second);
    u32 mark = (u32)timebase();
    for (u32 field = 1;; ++field) {
        wait_for_field(second);
        const u32 now = pad_buttons();
        const u32 pressed = now & ~held;
        held = now;
        if ((pressed & PAD_START) != 0) {
            OSReport("%s: Start pressed: returning to the loader\n", name);
            return;
        }
        if ((pressed & PAD_A) != 0) {
            colour = colour == SAMPLE_COLOUR ? YELLOW : SAMPLE_COLOUR;
            OSReport("%s: A pressed: colour 0x%08X\n", name, colour);
            if (fb != 0) {
                paint(fb, lines, colour);
            }
        }
        if (field % 60 == 0) {
            const u32 now_tb = (u32)timebase();
            const u32 ms = (now_tb - mark) / (TB_TICKS_PER_SECOND / 1000);
            mark = now_tb;
            OSReport("%s: running, field %u, %u ms for the last 60\n", name, field, ms);
        }
    }
}
