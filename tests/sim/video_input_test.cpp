// The platform calls of video, controllers, sleeping and the hand-over, on a machine.
#include "platform/pad.h"
#include "platform/processor.h"
#include "platform/video.h"
#include "sim/fault.h"
#include "sim/machine.h"
#include "tests/support/console_text.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

// A machine configuration with one field changed.
template <typename T> sim::MachineConfig config_with(T sim::MachineConfig::*field, T value) {
    sim::MachineConfig c;
    c.*field = value;
    return c;
}

struct MachineTest : testing::Test {
    explicit MachineTest(sim::MachineConfig config = {}) : m(std::move(config)) {}
    sim::Machine m;
    sim::MachineScope scope{m};
};

TEST(ModeRecords, HoldTheConsolesValues) {
    // TV-mode word, width and external frame-buffer height of the platform's three records.
    struct Case {
        const GXRModeObj& mode;
        u32 tv_mode;
        u16 width;
        u16 height;
    } const cases[] = {
        {TVNtsc480IntDf, 0, 640, 480},
        {TVPal528IntDf, 4, 640, 528},
        {TVMpal480IntDf, 8, 640, 480},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.mode.viTVMode, c.tv_mode);
        EXPECT_EQ(c.mode.viTVMode & VI_NON_INTERLACE, 0u); // all three are interlaced
        EXPECT_EQ(c.mode.fbWidth, c.width);
        EXPECT_EQ(c.mode.xfbHeight, c.height);
    }
}

TEST_F(MachineTest, FramebuffersComeFromTheTopOfTheFirstBank) {
    const u32 a = SYS_AllocateFramebuffer(&TVPal528IntDf);
    const u32 b = SYS_AllocateFramebuffer(&TVNtsc480IntDf);
    // 640 x 528 x 2 bytes below the top of MEM1, 32-byte aligned; the second one below it.
    EXPECT_EQ(a, LOADER_TOP - 640 * 528 * 2);
    EXPECT_EQ(a % 32, 0u);
    EXPECT_EQ(b, a - 640 * 480 * 2);
    EXPECT_GT(b, LOADER_BASE);
    EXPECT_EQ(SYS_GetArena2Hi(), 0x933E0000u); // the load buffer's room in MEM2 stays whole
    // The uncached view is the same memory.
    store_be32(mem_ptr(a + UNCACHED_OFFSET, 4), 0x12345678);
    EXPECT_EQ(load_be32(mem_ptr(a, 4)), 0x12345678u);
}

TEST_F(MachineTest, FramebufferWidthIsRoundedUpToSixteen) {
    GXRModeObj odd{0, 600, 10, 10};
    const u32 top = m.arena1_hi;
    EXPECT_EQ(top - SYS_AllocateFramebuffer(&odd), 608u * 10 * 2);
}

TEST_F(MachineTest, FlushShowsThePendingSettings) {
    const u32 fb = SYS_AllocateFramebuffer(&TVNtsc480IntDf) + UNCACHED_OFFSET;
    VIDEO_Init();
    VIDEO_Configure(&TVNtsc480IntDf);
    VIDEO_SetNextFramebuffer(fb);
    VIDEO_SetBlack(false);
    // Nothing is shown before the flush: the video interface starts blanked.
    EXPECT_EQ(m.video().shown_framebuffer(), 0u);
    EXPECT_TRUE(m.video().shown_black());
    VIDEO_Flush();
    EXPECT_EQ(m.video().shown_framebuffer(), fb);
    EXPECT_FALSE(m.video().shown_black());
    EXPECT_EQ(m.video().shown_mode().xfbHeight, 480);
    EXPECT_EQ(m.trace().of("video").back()["op"], "flush");
}

TEST_F(MachineTest, FlushOfAFramebufferOutsideRamIsAFault) {
    VIDEO_Configure(&TVNtsc480IntDf);
    VIDEO_SetNextFramebuffer(0xC1800000 - 640 * 2); // only one line of it is in MEM1
    EXPECT_THROW(VIDEO_Flush(), sim::MachineFault);
}

TEST_F(MachineTest, RetraceAdvancesOneNtscFrame) {
    for (int i = 0; i < 60; ++i) {
        VIDEO_WaitVSync();
    }
    // 60 frames at 60000/1001 Hz take 1.001 s exactly, spread over whole microseconds.
    EXPECT_EQ(m.clock().frame(), 60u);
    EXPECT_EQ(m.clock().now_us(), 1001000u);
    EXPECT_EQ(m.trace().of("vsync").size(), 60u);
}

struct PalMachineTest : MachineTest {
    PalMachineTest() : MachineTest(config_with(&sim::MachineConfig::tv_mode, VI_PAL)) {}
};

TEST_F(PalMachineTest, PalRetracesAtFiftyHertz) {
    // A PAL console runs at 50 Hz before and after a PAL mode is configured.
    VIDEO_WaitVSync();
    VIDEO_Configure(&TVPal528IntDf);
    VIDEO_Flush();
    VIDEO_WaitVSync();
    EXPECT_EQ(m.clock().now_us(), 40000u);
    EXPECT_EQ(VIDEO_GetCurrentTvMode(), VI_PAL);
}

TEST_F(MachineTest, RetraceHooksRunAfterTheFrameHasPassed) {
    std::vector<u64> seen;
    m.on_retrace([&] { seen.push_back(m.clock().frame()); });
    VIDEO_WaitVSync();
    VIDEO_WaitVSync();
    EXPECT_EQ(seen, (std::vector<u64>{1, 2}));
}

TEST_F(MachineTest, SleepIsVirtualTime) {
    usleep(500000);
    EXPECT_EQ(m.clock().now_us(), 500000u);
    // The video interface runs on: 29 whole frames of 16.68 ms pass in the half second.
    EXPECT_EQ(m.clock().frame(), 29u);
    EXPECT_EQ(m.trace().of("sleep").at(0)["us"], 500000);
}

TEST_F(MachineTest, PadMasksComeFromConsecutiveScans) {
    PAD_Init();
    sim::Input& in = m.input();
    struct Step {
        u16 pressed;
        u16 down;
        u16 held;
    } const steps[] = {
        {PAD_BUTTON_A, PAD_BUTTON_A, PAD_BUTTON_A}, // newly pressed
        {PAD_BUTTON_A, 0, PAD_BUTTON_A},            // still held: not down
        {PAD_BUTTON_A | PAD_BUTTON_UP, PAD_BUTTON_UP, PAD_BUTTON_A | PAD_BUTTON_UP},
        {0, 0, 0},                                  // released
        {PAD_BUTTON_A, PAD_BUTTON_A, PAD_BUTTON_A}, // pressed again
    };
    for (const Step& s : steps) {
        in.set(0, s.pressed);
        PAD_ScanPads();
        EXPECT_EQ(PAD_ButtonsDown(0), s.down);
        EXPECT_EQ(PAD_ButtonsHeld(0), s.held);
        EXPECT_EQ(PAD_ButtonsHeld(1), 0); // other ports are their own
    }
    EXPECT_EQ(PAD_ButtonsDown(4), 0);
    EXPECT_EQ(PAD_ButtonsHeld(-1), 0);
}

TEST_F(MachineTest, PadsReadNothingBeforeTheirInit) {
    m.input().set(0, PAD_BUTTON_A);
    PAD_ScanPads();
    EXPECT_EQ(PAD_ButtonsHeld(0), 0);
    PAD_Init();
    PAD_ScanPads();
    EXPECT_EQ(PAD_ButtonsDown(0), PAD_BUTTON_A);
}

TEST_F(MachineTest, InputLaidOutAheadAppliesAtItsRetrace) {
    PAD_Init();
    m.input().set_at(2, 3, PAD_BUTTON_B);
    m.input().set_reset_at(2, true);
    m.input().set_reset_at(3, false);
    VIDEO_WaitVSync();
    PAD_ScanPads();
    EXPECT_EQ(PAD_ButtonsHeld(3), 0);
    EXPECT_EQ(hw_read32(PI_INTSR) & PI_RESET_RELEASED, PI_RESET_RELEASED);
    VIDEO_WaitVSync();
    PAD_ScanPads();
    EXPECT_EQ(PAD_ButtonsDown(3), PAD_BUTTON_B);
    // The PI register's bit 16 is 1 while the Reset button is released.
    EXPECT_EQ(hw_read32(PI_INTSR) & PI_RESET_RELEASED, 0u);
    VIDEO_WaitVSync();
    EXPECT_EQ(hw_read32(PI_INTSR) & PI_RESET_RELEASED, PI_RESET_RELEASED);
}

TEST_F(MachineTest, HandOverIsRecordedAndEndsTheRun) {
    const u32 fb = SYS_AllocateFramebuffer(&TVNtsc480IntDf) + UNCACHED_OFFSET;
    VIDEO_SetNextFramebuffer(fb);
    VIDEO_Flush();
    __exception_closeall();
    try {
        call_entry(0x80003100);
        FAIL() << "the hand-over returned";
    } catch (const sim::RunEnd& end) {
        EXPECT_EQ(end.status, 0);
    }
    const auto h = m.trace().of("handover").at(0);
    EXPECT_EQ(h["entry"], 0x80003100u);
    EXPECT_EQ(h["ee"], false);
    EXPECT_EQ(h["vectors_closed"], true);
    EXPECT_EQ(h["xfb"], fb);
}

struct ReturningEntryTest : MachineTest {
    ReturningEntryTest() : MachineTest(config_with(&sim::MachineConfig::entry_returns, true)) {}
};

TEST_F(ReturningEntryTest, EntryReturnsWhenConfigured) {
    call_entry(0x80003100);
    EXPECT_EQ(m.trace().of("handover").size(), 1u);
}

TEST(StdioRoute, OutputGoesToTheConsoleWhileTheMachineLives) {
    std::FILE* const host_out = stdout;
    std::FILE* const host_err = stderr;
    {
        sim::Machine m(config_with(&sim::MachineConfig::echo_stdio, false));
        sim::MachineScope scope(m);
        std::printf("before");
        const u32 fb = SYS_AllocateFramebuffer(&TVNtsc480IntDf);
        CON_Init(fb, 20, 20, 640, 480, 1280);
        std::printf("x=%d\n", 7);
        std::fputs("err", stderr);
        std::puts("");
        ASSERT_NE(m.console(), nullptr);
        EXPECT_EQ(m.console()->row_text(0).substr(0, 3), "x=7");
        EXPECT_EQ(m.console()->row_text(1).substr(0, 3), "err");
        // Text written before the console existed is traced, though nothing showed it.
        EXPECT_EQ(support::console_text(m), "beforex=7\nerr\n");
    }
    // The host's streams are back, so the test program's own output is seen again.
    EXPECT_EQ(stdout, host_out);
    EXPECT_EQ(stderr, host_err);
}

TEST_F(MachineTest, ConsoleOverMemoryOutsideRamIsAFault) {
    EXPECT_THROW(CON_Init(0xC1780000, 0, 0, 640, 480, 1280), sim::MachineFault);
    EXPECT_THROW(CON_Init(0xC1000000, 0, 0, 640, 480, 100), sim::MachineFault);
}

} // namespace
