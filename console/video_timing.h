// The video interface's timing for each TV mode the platform offers: the raster (lines,
// samples), the two fields' vertical blanking, the horizontal timing and the colour burst's
// blanking, as the video interface's registers take them.
//
// Register meanings are the public hardware documentation's (Yet Another GameCube
// Documentation, the video interface's chapter). A field is 3 * equ + prb + 2 * acv + psb
// half-lines, and two fields make the frame's lines; the even field starts half a line after
// the odd one, so its pre-blanking is one half-line longer (and its post-blanking one shorter).
// The active picture is the mode record's height: acv lines per field. Each record names where
// its values come from.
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

    // The registers' words: fields 1 and 3 (BBOI), fields 2 and 4 (BBEI), each BE << 5 | BS
    // of the later field in the high half and of the earlier in the low.
    constexpr u32 odd_word() const { return word(0, 2); }
    constexpr u32 even_word() const { return word(1, 3); }

  private:
    constexpr u32 word(int first, int second) const {
        return u32{be[second]} << 21 | u32{bs[second]} << 16 | u32{be[first]} << 5 | bs[first];
    }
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

// NTSC 480i: 525 lines of 858 samples (59.94 Hz), the NTSC values of the register
// documentation (Yet Another GameCube Documentation), as the GameCube Linux and NetBSD
// frame-buffer drivers program them: 240 active lines after 3 * 6 equalisation half-lines, 24
// (odd) and 25 (even) half-lines before, 3 and 2 after; the burst blanked over the equalisation
// and serration (12 or 13 half-lines) and from half-line 520 or 519 (BBOI 0x410C410C, BBEI
// 0x40ED40ED).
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

// PAL 528: 625 lines of 864 samples (50 Hz), 5 equalisation half-lines a group. The PAL 576i
// values of the GameCube Linux and NetBSD frame-buffer drivers (after Yet Another GameCube
// Documentation): 287 active lines a field, 35 half-lines before and 1 after in the odd field,
// 36 and 0 in the even one; the 528-line picture is 23 lines shorter a field and sits in its
// middle: 23 half-lines more before and after. Horizontal timing and burst blanking are those
// drivers' (BBOI 0x4D2B4D6D, BBEI 0x4D8A4D4C: the burst back at half-line 13, 12, 11 and 10 of
// the four fields of PAL's colour sequence and off from 619, 618, 617 and 620).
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
    .burst = {.bs = {13, 12, 11, 10}, .be = {619, 618, 617, 620}},
};

// MPAL 480i: PAL colour on NTSC's 525-line, 59.94 Hz raster (system M of ITU-R BT.470, the
// report on conventional television systems): NTSC's timing in the MPAL format. Neither driver
// programs MPAL, and the register documentation gives no MPAL values: the burst blanking is
// NTSC's too.
constexpr VideoTiming kMpal480 = [] {
    VideoTiming t = kNtsc480;
    t.tv_mode = VI_MPAL;
    t.format = 2;
    return t;
}();

// EURGB60: PAL colour at 60 Hz, 480 lines. The video interface runs NTSC's raster in the NTSC
// format, with the NTSC record's values (Yet Another GameCube Documentation's NTSC values, as
// the drivers above program them); the colour is the video encoder's.
constexpr VideoTiming kEurgb60_480 = [] {
    VideoTiming t = kNtsc480;
    t.tv_mode = VI_EURGB60;
    return t;
}();

// The filter coefficient table (0xCC00204C to 0xCC002064, seven words), the same for every
// mode: the register values of Yet Another GameCube Documentation, as the GameCube Linux and
// NetBSD frame-buffer drivers program them in every mode.
constexpr std::array<u32, 7> kFilterCoefficients = {0x1AE771F0, 0x0DB4A574, 0x00C1188E, 0xC4C0CBE2,
                                                    0xFCECDECF, 0x13130F08, 0x00080C0F};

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
