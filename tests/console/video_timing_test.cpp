// The console build's video timing, one record per TV mode: each field's half-lines add up to
// the raster, the active picture is the mode record's, the horizontal timing fits the line, the
// burst blanking is the public drivers' register words, and every value fits its register
// field.
#include "console/video_timing.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using console::VideoTiming;

struct TimingCase {
    const char* name;
    const VideoTiming& timing;
    const GXRModeObj& mode;    // the record the loaders configure for the TV mode
    u32 samples_per_line;      // of the 13.5 MHz pixel clock
    u32 field_rate_millihertz; // 27 MHz / 2 / samples / half the lines
    u32 bboi;                  // burst blanking words as the public frame-buffer drivers
    u32 bbei;                  // write them
};
void PrintTo(const TimingCase& c, std::ostream* os) {
    *os << c.name;
}

class VideoTimingRecord : public testing::TestWithParam<TimingCase> {};

TEST_P(VideoTimingRecord, FitsTheRasterAndTheRegisters) {
    const TimingCase& c = GetParam();
    const VideoTiming& t = c.timing;
    // Two fields of half a frame's lines each, the even field half a line later.
    EXPECT_EQ(t.odd_field(), t.lines);
    EXPECT_EQ(t.even_field(), t.lines);
    EXPECT_EQ(t.even.prb, t.odd.prb + 1);
    // Interlaced, each field shows every other line of the mode's frame buffer.
    EXPECT_EQ(2u * t.acv, c.mode.xfbHeight);
    EXPECT_EQ(2u * t.hlw, c.samples_per_line);
    // Fields a second: two per frame of lines lines of samples samples at 13.5 MHz.
    EXPECT_EQ(27000000ull * 1000 / c.samples_per_line / t.lines, c.field_rate_millihertz);
    // The colour burst after the sync, the 640 pixels within the line after both.
    EXPECT_LT(t.hsy, t.hcs);
    EXPECT_LT(t.hcs, t.hce);
    EXPECT_LT(t.hce, t.hbe640);
    EXPECT_LT(t.hbe640, t.hbs640);
    EXPECT_LE(t.hbs640, t.hlw);
    EXPECT_EQ(t.burst.odd_word(), c.bboi);
    EXPECT_EQ(t.burst.even_word(), c.bbei);
    for (int f = 0; f < 4; ++f) {
        EXPECT_LT(t.burst.bs[f], t.burst.be[f]);
        EXPECT_LE(t.burst.be[f], t.lines);
        EXPECT_LT(t.burst.bs[f], 1u << 5);
        EXPECT_LT(t.burst.be[f], 1u << 11);
    }
    // Register field widths: EQU 4 bits, ACV, PRB, PSB, HBE640, HBS640 10, HLW 9, the others 7.
    EXPECT_LT(t.equ, 1u << 4);
    for (const u32 v : {u32{t.acv}, u32{t.odd.prb}, u32{t.odd.psb}, u32{t.even.prb},
                        u32{t.even.psb}, u32{t.hbe640}, u32{t.hbs640}}) {
        EXPECT_LT(v, 1u << 10);
    }
    EXPECT_LT(t.hlw, 1u << 9);
    for (const u32 v : {u32{t.hce}, u32{t.hcs}, u32{t.hsy}}) {
        EXPECT_LT(v, 1u << 7);
    }
    EXPECT_LE(t.format, 2u);
    EXPECT_EQ(&console::video_timing(t.tv_mode), &t);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, VideoTimingRecord,
    testing::Values(
        TimingCase{"Ntsc", console::kNtsc480, TVNtsc480IntDf, 858, 59940, 0x410C410C, 0x40ED40ED},
        TimingCase{"Pal", console::kPal528, TVPal528IntDf, 864, 50000, 0x4D2B4D6D, 0x4D8A4D4C},
        TimingCase{"Mpal", console::kMpal480, TVMpal480IntDf, 858, 59940, 0x410C410C, 0x40ED40ED},
        TimingCase{"Eurgb60", console::kEurgb60_480, TVNtsc480IntDf, 858, 59940, 0x410C410C,
                   0x40ED40ED}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VideoTiming, ACodeOfNoModeGetsNtsc) {
    EXPECT_EQ(&console::video_timing(3), &console::kNtsc480);
    EXPECT_EQ(&console::video_timing(VI_PAL), &console::kPal528);
}

} // namespace
