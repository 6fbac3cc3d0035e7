// The video interface as a program that sets the display up itself programs it: the timing,
// picture configuration and frame-buffer registers say what the TV shows, the display
// interrupts mark the fields' retraces.
#include "platform/video.h"
#include "sim/cpu/registers.h"
#include "sim/machine.h"

#include <gtest/gtest.h>

#include <functional>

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
    write32(di1, VI_DI_ENABLE | 263u << VI_DI_LINE_SHIFT | 1);
    EXPECT_EQ(*regs.read(di0, 4) & VI_DI_RAISED, 0u);
    // Frame 1 starts the second field: interrupt 1's line.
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
        u64 cycle;           // of 263,000 (NTSC) or 313,000 (PAL): the line's first
        bool enabled = true; // a disabled one is never raised
    };
    const Case cases[] = {
        {"NTSC, first field, line 100", VI_DCR_ENABLE, 100, 0, 99'000},
        {"NTSC, second field, frame line 300", VI_DCR_ENABLE, 300, 1, 37'000},
        {"PAL, first field, line 100", VI_DCR_ENABLE | 1 << VI_DCR_FORMAT_SHIFT, 100, 0, 99'000},
        {"PAL, second field, frame line 400", VI_DCR_ENABLE | 1 << VI_DCR_FORMAT_SHIFT, 400, 1,
         87'000},
        {"disabled", VI_DCR_ENABLE, 100, 0, 99'000, false},
    };
    for (const Case& c : cases) {
        Display t;
        const u64 field = (c.dcr >> VI_DCR_FORMAT_SHIFT) == 1 ? 313'000 : 263'000;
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

} // namespace
