// The video interface as a program that sets the display up itself programs it: the timing,
// picture configuration and frame-buffer registers say what the TV shows, the beam counts the
// frame's lines over both fields, the display interrupts mark the fields' retraces, and a field
// whose timing is not its TV standard's is a machine fault.
#include "platform/video.h"
#include "sim/fault.h"
#include "sim/hardware/registers.h"
#include "sim/machine.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace {

using namespace sim::hw;
using ScanOut = sim::Video::ScanOut;

constexpr u32 kFb = 0x01000000; // physical
// The register's unshifted form holds 24 bits of address.
constexpr u32 kLowFb = 0x00800000;
constexpr u32 VI_PICCONF_ADDR = VI_PICCONF;

// A machine and its registers, for a program's writes.
struct Display {
    sim::Machine m;
    sim::MachineScope scope{m};
    sim::Registers regs{m};

    void write16(u32 addr, u16 v) { ASSERT_TRUE(regs.write(addr, 2, v)); }
    void write32(u32 addr, u32 v) { ASSERT_TRUE(regs.write(addr, 4, v)); }
    // NTSC 480i from one frame buffer of 640 pixels, as the console build programs it.
    void ntsc(u16 picconf) {
        write16(VI_VTR, 240 << 4 | 6);
        write16(VI_PICCONF_ADDR, picconf);
        write32(VI_TFBL, VI_FBL_SHIFTED | kFb >> 5);
        write32(VI_BFBL, VI_FBL_SHIFTED | (kFb + 1280) >> 5);
        write16(VI_DCR, VI_DCR_ENABLE);
    }
};

struct VideoInterfaceTest : testing::Test, Display {};

TEST_F(VideoInterfaceTest, BeforeTheProgramWritesItReadsAsTheLoaderLeftIt) {
    // The timing of the TV mode, the interlaced picture of 640 pixels, no frame buffer.
    EXPECT_EQ(regs.read(VI_VTR, 2), 240u << 4 | 6);
    EXPECT_EQ(regs.read(VI_PICCONF_ADDR, 2), 40u << 8 | 80);
    EXPECT_EQ(regs.read(VI_TFBL, 4), 0u);
    EXPECT_FALSE(m.video().scan_out());
    // The standard's blanking and horizontal timing, which the fields it scans out pass.
    EXPECT_EQ(regs.read(VI_VTO, 4), 0x00030018u);
    EXPECT_EQ(regs.read(VI_VTE, 4), 0x00020019u);
    EXPECT_EQ(regs.read(VI_HTR0, 4), 0x476901ADu);
    EXPECT_EQ(regs.read(VI_BBOI, 4), 0x410C410Cu);
    EXPECT_EQ(regs.read(VI_BBEI, 4), 0x40ED40EDu);
    EXPECT_NO_THROW(regs.on_retrace());
    Display pal;
    pal.m.video().configure(TVPal528IntDf);
    pal.m.video().flush();
    EXPECT_EQ(pal.regs.read(VI_VTR, 2), 264u << 4 | 5);
    EXPECT_EQ(pal.regs.read(VI_VTO, 4), 0x0018003Au);
    EXPECT_EQ(pal.regs.read(VI_BBOI, 4), 0x4D2B4D6Du);
    EXPECT_EQ(pal.regs.read(VI_BBEI, 4), 0x4D8A4D4Cu);
    EXPECT_NO_THROW(pal.regs.on_retrace());
}

// The current line runs over the whole frame: 1 to 525 (625 in PAL) over its two fields, the
// second field from half-way through line 263 (313); the position in the line counts its
// samples.
TEST_F(VideoInterfaceTest, TheBeamCountsTheLinesOfTheWholeFrame) {
    struct Case {
        const char* what;
        bool pal;
        u64 frame; // its parity: the field
        u64 cycle; // of 1,000,000 a field
        u32 line;
        u32 position;
    };
    const Case cases[] = {
        {"NTSC, the frame's start", false, 0, 0, 1, 1},
        {"NTSC, the first field's last half-line", false, 0, 999'999, 263, 429},
        {"NTSC, the second field's start", false, 1, 0, 263, 430},
        {"NTSC, the frame's last line", false, 1, 999'999, 525, 858},
        {"NTSC, a frame later", false, 2, 0, 1, 1},
        {"PAL, the first field's last half-line", false, 0, 999'999, 263, 429},
        {"PAL, the second field's start", true, 1, 0, 313, 433},
        {"PAL, the frame's last line", true, 1, 999'999, 625, 864},
    };
    for (const Case& c : cases) {
        Display t;
        if (c.pal) {
            t.write16(VI_DCR, VI_DCR_ENABLE | 1 << VI_DCR_FORMAT_SHIFT);
        }
        for (u64 f = 0; f < c.frame; ++f) {
            t.m.retrace();
        }
        t.regs.at_cycle(c.cycle, 1'000'000);
        EXPECT_EQ(t.regs.read(VI_VCT, 2), c.line) << c.what;
        EXPECT_EQ(t.regs.read(VI_HCT, 2), c.position) << c.what;
    }
}

TEST_F(VideoInterfaceTest, TheRegistersSayWhatIsScannedOut) {
    struct Case {
        const char* what;
        std::function<void(Display&)> program;
        ScanOut expected;
        u64 frame_us;
    };
    const Case cases[] = {
        {"NTSC 480i, a field every other line", [](Display& t) { t.ntsc(40 << 8 | 80); },
         ScanOut{kFb, kFb + 1280, 640, 2560, 240, true, true, 0}, 16683},
        {"stride of one line: each field reads consecutive lines",
         [](Display& t) { t.ntsc(40 << 8 | 40); },
         ScanOut{kFb, kFb + 1280, 640, 1280, 240, true, true, 0}, 16683},
        {"no active lines",
         [](Display& t) {
             t.ntsc(40 << 8 | 80);
             t.write16(VI_VTR, 6);
         },
         ScanOut{kFb, kFb + 1280, 640, 2560, 0, true, true, 0}, 16683},
        {"PAL, progressive, display off, address unshifted",
         [](Display& t) {
             t.ntsc(40 << 8 | 40);
             t.write32(VI_TFBL, kLowFb);
             t.write16(VI_DCR, VI_DCR_NONINTERLACED | 1 << VI_DCR_FORMAT_SHIFT);
         },
         ScanOut{kLowFb, kFb + 1280, 640, 1280, 240, false, false, 1}, 20000},
        {"enabled but held in reset",
         [](Display& t) {
             t.ntsc(40 << 8 | 80);
             t.write16(VI_DCR, VI_DCR_ENABLE | VI_DCR_RESET);
         },
         ScanOut{kFb, kFb + 1280, 640, 2560, 240, true, false, 0}, 16683},
    };
    for (const Case& c : cases) {
        Display t;
        c.program(t);
        ASSERT_TRUE(t.m.video().scan_out()) << c.what;
        EXPECT_EQ(*t.m.video().scan_out(), c.expected) << c.what;
        EXPECT_EQ(t.m.video().frame_us(0), c.frame_us) << c.what;
    }
}

TEST_F(VideoInterfaceTest, DisplayInterruptsAreRaisedAtTheirFieldsRetraceUntilCleared) {
    const u32 di0 = VI_DI0, di1 = VI_DI0 + 4;
    write32(di0, VI_DI_ENABLE | 1u << VI_DI_LINE_SHIFT | 1);
    write32(di1, VI_DI_ENABLE | 264u << VI_DI_LINE_SHIFT | 1);
    EXPECT_EQ(*regs.read(di0, 4) & VI_DI_RAISED, 0u);
    // Frame 1 starts the second field: interrupt 1's line, the first whole line of it.
    m.retrace();
    EXPECT_EQ(*regs.read(di0, 4) & VI_DI_RAISED, 0u);
    EXPECT_NE(*regs.read(di1, 4) & VI_DI_RAISED, 0u);
    // Cleared by writing it back without the bit; frame 2 starts the first field again.
    write32(di1, *regs.read(di1, 4) & ~VI_DI_RAISED);
    EXPECT_EQ(*regs.read(di1, 4) & VI_DI_RAISED, 0u);
    m.retrace();
    EXPECT_NE(*regs.read(di0, 4) & VI_DI_RAISED, 0u);
    EXPECT_EQ(*regs.read(di1, 4) & VI_DI_RAISED, 0u);
    // Read again unchanged while nothing is raised: a wait for the retrace.
    write32(di0, 0);
    EXPECT_EQ(*regs.read(di0, 4), 0u);
    EXPECT_FALSE(regs.take_wait());
    EXPECT_EQ(*regs.read(di0, 4), 0u);
    EXPECT_TRUE(regs.take_wait());
    // A disabled interrupt is never raised.
    m.retrace();
    m.retrace();
    EXPECT_EQ(*regs.read(di0, 4), 0u);
}

// The beam reaching a display interrupt's line raises it, within the field: the processor
// interface's video cause stands while an enabled one is raised, and the processor is told the
// cycle of the next line to come.
TEST_F(VideoInterfaceTest, TheBeamReachingTheLineRaisesTheInterruptAndTheCause) {
    struct Case {
        const char* what;
        u16 dcr;
        u32 line;
        u64 frame;           // the field it is in: the frame's parity
        u64 cycle;           // of 525,000 (NTSC) or 625,000 (PAL), 1,000 a half-line
        bool enabled = true; // a disabled one is never raised
    };
    const Case cases[] = {
        {"NTSC, first field, line 100", VI_DCR_ENABLE, 100, 0, 198'000},
        {"NTSC, second field, frame line 300", VI_DCR_ENABLE, 300, 1, 73'000},
        {"PAL, first field, line 100", VI_DCR_ENABLE | 1 << VI_DCR_FORMAT_SHIFT, 100, 0, 198'000},
        {"PAL, second field, frame line 400", VI_DCR_ENABLE | 1 << VI_DCR_FORMAT_SHIFT, 400, 1,
         173'000},
        {"disabled", VI_DCR_ENABLE, 100, 0, 198'000, false},
    };
    for (const Case& c : cases) {
        Display t;
        const u64 field = (c.dcr >> VI_DCR_FORMAT_SHIFT) == 1 ? 625'000 : 525'000;
        t.write16(VI_DCR, c.dcr);
        ASSERT_TRUE(t.regs.write(PI_INTMR, 4, PI_VI));
        if (c.frame == 1) {
            t.m.retrace();
        }
        t.regs.at_cycle(0, field);
        t.write32(VI_DI0 + 8, (c.enabled ? VI_DI_ENABLE : 0) | c.line << VI_DI_LINE_SHIFT | 1);
        const auto raised = [&](u64 cycle) {
            t.regs.at_cycle(cycle, field);
            const bool cause = (*t.regs.read(PI_INTSR, 4) & PI_VI) != 0;
            EXPECT_EQ(t.regs.interrupt_asserted(), cause) << c.what;
            return cause;
        };
        t.regs.at_cycle(0, field);
        EXPECT_EQ(t.regs.next_display_interrupt(),
                  c.enabled ? std::optional<u64>(c.cycle) : std::nullopt)
            << c.what;
        EXPECT_FALSE(raised(c.cycle - 1)) << c.what;
        EXPECT_EQ(raised(c.cycle), c.enabled) << c.what;
        EXPECT_EQ((*t.regs.read(VI_DI0 + 8, 4) & VI_DI_RAISED) != 0, c.enabled) << c.what;
        // Cleared, it stays clear for the rest of the field; nothing more comes in it.
        t.write32(VI_DI0 + 8, *t.regs.read(VI_DI0 + 8, 4) & ~VI_DI_RAISED);
        EXPECT_FALSE(raised(field - 1)) << c.what;
        EXPECT_EQ(t.regs.next_display_interrupt(), std::nullopt) << c.what;
        // The other field passes it by; the next of its own raises it again.
        t.m.retrace();
        EXPECT_FALSE(raised(field - 1)) << c.what;
        t.m.retrace();
        EXPECT_EQ(raised(c.cycle), c.enabled) << c.what;
    }
}

// Each field the enabled display scans out has its standard's half-lines and burst blanking:
// a record that differs is a machine fault naming it, at the retrace that starts the field.
TEST_F(VideoInterfaceTest, AFieldOfAnotherTimingThanItsStandardsIsAMachineFault) {
    struct Timing {
        u16 dcr;
        u16 vtr;
        u32 vto, vte, bboi, bbei;
    };
    constexpr Timing kNtsc{VI_DCR_ENABLE, 240 << 4 | 6, 0x00030018,
                           0x00020019,    0x410C410C,   0x40ED40ED};
    constexpr u16 kPalDcr = VI_DCR_ENABLE | 1 << VI_DCR_FORMAT_SHIFT;
    constexpr Timing kPal{kPalDcr, 264 << 4 | 5, 0x0018003A, 0x0017003B, 0x4D2B4D6D, 0x4D8A4D4C};
    struct Case {
        const char* what;
        Timing timing;
        std::optional<std::string> fault; // what the report names; nullopt: none
    };
    const auto with = [](Timing t, auto change) {
        change(t);
        return t;
    };
    const Case cases[] = {
        {"NTSC", kNtsc, std::nullopt},
        {"PAL", kPal, std::nullopt},
        {"MPAL on NTSC's raster", with(kNtsc, [](Timing& t) { t.dcr |= 2 << VI_DCR_FORMAT_SHIFT; }),
         std::nullopt},
        {"PAL's old burst blanking, fields 1 and 3",
         with(kPal, [](Timing& t) { t.bboi = 0x4D6D4D6D; }),
         "the burst blanking of fields 1 and 3 (BBOI) is 0x4D6D4D6D at 0xCC002014; PAL's is "
         "0x4D2B4D6D"},
        {"PAL's old burst blanking, fields 2 and 4",
         with(kPal, [](Timing& t) { t.bbei = 0x4DAB4DAB; }),
         "the burst blanking of fields 2 and 4 (BBEI) is 0x4DAB4DAB at 0xCC002018; PAL's is "
         "0x4D8A4D4C"},
        {"an odd field two half-lines long", with(kNtsc, [](Timing& t) { t.vto = 0x0003001A; }),
         "the odd field has 3 * EQU + PRB + 2 * ACV + PSB = 527 half-lines (vertical timing "
         "0x0F06 at 0xCC002000, blanking 0x0003001A at 0xCC00200C); a field of NTSC has 525"},
        {"an even field short of a half-line", with(kPal, [](Timing& t) { t.vte = 0x0016003B; }),
         "the even field has 3 * EQU + PRB + 2 * ACV + PSB = 624 half-lines"},
        {"NTSC's timing in the PAL format", with(kNtsc, [](Timing& t) { t.dcr = kPalDcr; }),
         "the odd field has 3 * EQU + PRB + 2 * ACV + PSB = 525 half-lines"},
        {"PAL's timing in the NTSC format", with(kPal, [](Timing& t) { t.dcr = VI_DCR_ENABLE; }),
         "a field of NTSC has 525"},
        {"the debug format", with(kNtsc, [](Timing& t) { t.dcr |= 3 << VI_DCR_FORMAT_SHIFT; }),
         "in format 3, the debug format"},
        {"a wrong record with the display off",
         with(kPal,
              [](Timing& t) {
                  t.dcr &= ~VI_DCR_ENABLE;
                  t.bboi = 0;
              }),
         std::nullopt},
        {"a wrong record while the interface is held in reset",
         with(kPal,
              [](Timing& t) {
                  t.dcr |= VI_DCR_RESET;
                  t.vto = 0;
              }),
         std::nullopt},
    };
    for (const Case& c : cases) {
        Display t;
        t.write16(VI_VTR, c.timing.vtr);
        t.write32(VI_VTO, c.timing.vto);
        t.write32(VI_VTE, c.timing.vte);
        t.write32(VI_BBOI, c.timing.bboi);
        t.write32(VI_BBEI, c.timing.bbei);
        t.write16(VI_DCR, c.timing.dcr);
        std::optional<std::string> fault;
        for (int field = 0; field < 4 && !fault; ++field) {
            t.m.retrace();
            try {
                t.regs.on_retrace();
            } catch (const sim::MachineFault& f) {
                fault = f.what();
            }
        }
        if (!c.fault) {
            EXPECT_EQ(fault, std::nullopt) << c.what;
            continue;
        }
        ASSERT_TRUE(fault) << c.what;
        EXPECT_EQ(fault->rfind("video interface: ", 0), 0u) << *fault;
        EXPECT_NE(fault->find(*c.fault), std::string::npos) << c.what << ": " << *fault;
    }
}

} // namespace
