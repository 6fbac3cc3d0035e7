// The video interface's timing for each TV mode the platform offers: the raster (lines,
// samples), the two fields' vertical blanking, the horizontal timing and the colour burst's
// blanking, as the video interface's registers take them.
//
// Register meanings are the public hardware documentation's. A field is 3 * equ + prb + 2 * acv
// + psb half-lines, and two fields make the frame's lines; the even field starts half a line
// after the odd one, so its pre-blanking is one half-line longer (and its post-blanking one
// shorter). The active picture is the mode record's height: acv lines per field.
#pragma once

#include "platform/gctypes.h"
#include "platform/video.h"

#include <array>

namespace console {

struct FieldBlanking {
    u16 prb; // half-lines before the active picture (after the equalisation)
    u16 psb; // half-lines after it
};

// The colour burst's blanking of the four fields of the colour sequence: in half-lines from each
// field's start, the first half-line with the burst (bs) and the last one (be).
struct BurstBlanking {
    u8 bs[4];
    u16 be[4];
};

struct VideoTiming {
    u32 tv_mode; // VI_NTSC, VI_PAL, VI_MPAL or VI_EURGB60
    u16 format;  // the display configuration's format: 0 NTSC, 1 PAL, 2 MPAL
    u16 lines;   // lines of a frame
    u16 equ;     // equalisation half-lines
    u16 acv;     // active lines per field
    FieldBlanking odd;
    FieldBlanking even;
    u16 hlw;    // half a line, in samples of the 13.5 MHz pixel clock
    u8 hce;     // colour burst end, from the horizontal sync
    u8 hcs;     // colour burst start
    u8 hsy;     // horizontal sync width
    u16 hbe640; // end of the horizontal blanking: where the 640 pixels start
    u16 hbs640; // start of the horizontal blanking: where they end
    BurstBlanking burst;

    // Half-lines of the odd and the even field.
    constexpr u32 odd_field() const { return 3u * equ + odd.prb + 2u * acv + odd.psb; }
    constexpr u32 even_field() const { return 3u * equ + even.prb + 2u * acv + even.psb; }
};

// NTSC 480i: 525 lines of 858 samples (59.94 Hz), the documented NTSC values: 240 active lines
// after 3 * 6 equalisation half-lines, 24 (odd) and 25 (even) half-lines before, 3 and 2 after;
// the burst blanked over the equalisation and serration (12 or 13 half-lines) and from half-line
// 520 or 519.
constexpr VideoTiming kNtsc480{
    .tv_mode = VI_NTSC,
    .format = 0,
    .lines = 525,
    .equ = 6,
    .acv = 240,
    .odd = {.prb = 24, .psb = 3},
    .even = {.prb = 25, .psb = 2},
    .hlw = 429,
    .hce = 105,
    .hcs = 71,
    .hsy = 64,
    .hbe640 = 162,
    .hbs640 = 373,
    .burst = {.bs = {12, 13, 12, 13}, .be = {520, 519, 520, 519}},
};

// PAL 528: 625 lines of 864 samples (50 Hz), 5 equalisation half-lines a group. The full PAL
// picture has 287 active lines a field (36 half-lines of blanking, 35 before and 1 after in the
// odd field); the 528-line picture is 23 lines shorter a field and sits in its middle: 23
// half-lines more before and after. Horizontal timing and burst blanking are the documented
// PAL values (the burst off over the 11 or 13 half-lines of the field's start and from 619 or 621).
constexpr VideoTiming kPal528{
    .tv_mode = VI_PAL,
    .format = 1,
    .lines = 625,
    .equ = 5,
    .acv = 264,
    .odd = {.prb = 35 + 23, .psb = 1 + 23},
    .even = {.prb = 36 + 23, .psb = 0 + 23},
    .hlw = 432,
    .hce = 106,
    .hcs = 75,
    .hsy = 64,
    .hbe640 = 172,
    .hbs640 = 380,
    .burst = {.bs = {13, 11, 13, 11}, .be = {619, 621, 619, 621}},
};

// MPAL 480i: PAL colour on NTSC's 525-line, 59.94 Hz raster: NTSC's timing in the MPAL format.
constexpr VideoTiming kMpal480 = [] {
    VideoTiming t = kNtsc480;
    t.tv_mode = VI_MPAL;
    t.format = 2;
    return t;
}();

// EURGB60: PAL colour at 60 Hz, 480 lines. The video interface runs NTSC's raster in the NTSC
// format; the colour is the video encoder's.
constexpr VideoTiming kEurgb60_480 = [] {
    VideoTiming t = kNtsc480;
    t.tv_mode = VI_EURGB60;
    return t;
}();

constexpr std::array<const VideoTiming*, 4> kVideoTimings = {&kNtsc480, &kPal528, &kMpal480,
                                                             &kEurgb60_480};

// The timing of the TV-mode code (VI_NTSC, ...); NTSC's for a code of no mode.
constexpr const VideoTiming& video_timing(u32 tv_mode) {
    for (const VideoTiming* t : kVideoTimings) {
        if (t->tv_mode == tv_mode) {
            return *t;
        }
    }
    return kNtsc480;
}

} // namespace console
