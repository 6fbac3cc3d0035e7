// The hardware registers a started program reads and writes, as the sample programs use them,
// on a machine the loader has set up: NTSC mode, one frame buffer shown.
#include "sim/hardware/registers.h"

#include "platform/memory.h"
#include "platform/pad.h"
#include "platform/video.h"
#include "sim/machine.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {

using namespace sim::hw;

struct RegistersTest : testing::Test {
    sim::Machine m;
    sim::MachineScope scope{m};
    sim::Registers regs{m};
    u32 fb = 0; // physical

    RegistersTest() {
        VIDEO_Configure(&TVNtsc480IntDf);
        const u32 xfb = SYS_AllocateFramebuffer(&TVNtsc480IntDf) + UNCACHED_OFFSET;
        VIDEO_SetNextFramebuffer(xfb);
        VIDEO_Flush();
        fb = xfb & PHYSICAL_MASK;
    }
};

TEST_F(RegistersTest, ReadsAsTheSamplesUseThem) {
    struct Case {
        const char* what;
        std::function<void(sim::Machine&, sim::Registers&)> setup;
        u32 addr;
        unsigned size;
        std::optional<u32> value; // nullopt: a fault
    };
    const u32 fb = this->fb;
    const Case cases[] = {
        {"NTSC, interlaced, enabled", nullptr, VI_DCR, 2, 0x0001},
        {"PAL format in bits 8-9",
         [](sim::Machine& m, sim::Registers&) {
             m.video().configure(TVPal528IntDf);
             m.video().flush();
         },
         VI_DCR, 2, 0x0101},
        // The system library's form: bit 28 set, the physical address shifted right by 5.
        {"top field", nullptr, VI_TFBL, 4, VI_FBL_SHIFTED | fb >> 5},
        {"top field, high half", nullptr, VI_TFBL, 2, (VI_FBL_SHIFTED | fb >> 5) >> 16},
        {"bottom field one line down", nullptr, VI_BFBL, 4, VI_FBL_SHIFTED | (fb + 1280) >> 5},
        {"no frame buffer shown",
         [](sim::Machine& m, sim::Registers&) {
             m.video().set_next_framebuffer(0);
             m.video().flush();
         },
         VI_TFBL, 4, 0},
        {"line 1 at the frame's start", nullptr, VI_VCT, 2, 1},
        // 262.5 lines a field, 525 to the frame: halfway through the first field is line 132.
        {"line halfway", [](sim::Machine&, sim::Registers& r) { r.at_cycle(500, 1000); }, VI_VCT, 2,
         132},
        {"the first field ends in line 263",
         [](sim::Machine&, sim::Registers& r) { r.at_cycle(999, 1000); }, VI_VCT, 2, 263},
        {"the second field ends at the frame's last line",
         [](sim::Machine& m, sim::Registers& r) {
             m.retrace();
             r.at_cycle(999, 1000);
         },
         VI_VCT, 2, 525},
        {"line and position in one word", nullptr, VI_VCT, 4, 0x00010001},
        {"Reset released", nullptr, PI_INTSR, 4, 0x10000},
        {"Reset held", [](sim::Machine& m, sim::Registers&) { m.reset_down = true; }, PI_INTSR, 4,
         0},
        // Button word in the top half (bit 0x0080 always set), sticks centred below.
        {"controller 1, A and Start",
         [](sim::Machine& m, sim::Registers&) {
             m.input().set(0, PAD_BUTTON_A | PAD_BUTTON_START);
         },
         SI_BASE + SI_IN_HIGH, 4, 0x11808080},
        {"controller 2 idle", nullptr, SI_BASE + SI_CHANNEL_STRIDE + SI_IN_HIGH, 4, 0x00808080},
        {"controller 1, C stick and triggers", nullptr, SI_BASE + SI_IN_LOW, 4, 0x80800000},
        {"poll written, read back",
         [](sim::Machine&, sim::Registers& r) { r.write(SI_POLL, 4, 0x00F70280); }, SI_POLL, 4,
         0x00F70280},
        {"GPIO outputs", [](sim::Machine& m, sim::Registers&) { m.gpio_out = 0x100; }, HW_GPIO_OUT,
         4, 0x100},
        {"no register there", nullptr, 0xCC002100, 4, std::nullopt},
        {"a byte of the video interface", nullptr, VI_DCR, 1, std::nullopt},
        {"half of a serial word", nullptr, SI_BASE + SI_IN_HIGH, 2, std::nullopt},
    };
    for (const Case& c : cases) {
        sim::Machine fresh;
        sim::MachineScope in_fresh(fresh);
        sim::Registers r(fresh);
        fresh.video().configure(TVNtsc480IntDf);
        fresh.video().set_next_framebuffer(fb | UNCACHED_SEGMENT);
        fresh.video().flush();
        if (c.setup) {
            c.setup(fresh, r);
        }
        EXPECT_EQ(r.read(c.addr, c.size), c.value) << c.what;
    }
}

TEST_F(RegistersTest, GeckoTakesBytesOnChannelOneDeviceZeroAndReportsLines) {
    const u32 channel1 = EXI_BASE + EXI_CHANNEL_STRIDE;
    // Sends c as OSReport does; returns the data word read back.
    const auto send = [&](char c, u32 param) {
        EXPECT_TRUE(regs.write(channel1 + EXI_PARAM, 4, param));
        EXPECT_TRUE(regs.write(channel1 + EXI_DATA, 4, 0xB0000000 | u32(u8(c)) << 20));
        EXPECT_TRUE(regs.write(channel1 + EXI_CONTROL, 4, 0x39));
        EXPECT_EQ(regs.read(channel1 + EXI_CONTROL, 4), 0x38u); // done at once
        return *regs.read(channel1 + EXI_DATA, 4);
    };
    for (const char c : std::string("Hi\n")) {
        EXPECT_EQ(send(c, 0xD0), GECKO_TAKEN);
    }
    // Device 1 of the channel, or no device: nothing answers.
    EXPECT_EQ(send('x', 0x150), 0u);
    EXPECT_EQ(send('y', 0), 0u);
    EXPECT_EQ(send('\n', 0xD0), GECKO_TAKEN);
    const auto lines = m.trace().of("debug");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["text"], "Hi");
    EXPECT_EQ(lines[1]["text"], "");
    EXPECT_EQ(m.debug_line, "");
    // DMA is not modelled: refused, so the processor reports it.
    EXPECT_FALSE(regs.write(channel1 + EXI_CONTROL, 4, 0x3B));
}

TEST_F(RegistersTest, WritesOnlyWhereARegisterTakesThem) {
    EXPECT_TRUE(regs.write(SI_BASE + SI_OUT, 4, 0x00400300));
    EXPECT_EQ(regs.read(SI_BASE + SI_OUT, 4), 0x00400300u);
    EXPECT_TRUE(regs.write(HW_GPIO_OUT, 4, 0x100));
    EXPECT_EQ(m.gpio_out, 0x100u);
    // The video interface takes halves and words, never bytes.
    EXPECT_FALSE(regs.write(VI_DCR, 1, 0));
    EXPECT_FALSE(regs.write(SI_BASE + SI_IN_HIGH, 4, 0));
    EXPECT_FALSE(regs.write(SI_POLL, 2, 0));
}

TEST_F(RegistersTest, AResetPressRaisesItsInterruptCauseUntilTheProgramClearsIt) {
    const auto cause = [&] { return regs.read(PI_INTSR, 4).value_or(0xDEAD) & 0xFFFF; };
    regs.on_retrace();
    EXPECT_EQ(cause(), 0u);
    m.reset_down = true;
    regs.on_retrace();
    EXPECT_EQ(cause(), PI_RSW);
    // Masked, it asks for no interrupt; unmasked, it does until written back.
    EXPECT_FALSE(regs.interrupt_asserted());
    EXPECT_TRUE(regs.write(PI_INTMR, 4, PI_RSW));
    EXPECT_EQ(regs.read(PI_INTMR, 4), PI_RSW);
    EXPECT_TRUE(regs.interrupt_asserted());
    EXPECT_TRUE(regs.write(PI_INTSR, 4, PI_RSW));
    EXPECT_EQ(cause(), 0u);
    EXPECT_FALSE(regs.interrupt_asserted());
    // Held on, the button raises nothing more; pressed again, it does.
    regs.on_retrace();
    EXPECT_EQ(cause(), 0u);
    m.reset_down = false;
    regs.on_retrace();
    m.reset_down = true;
    regs.on_retrace();
    EXPECT_EQ(cause(), PI_RSW);
    EXPECT_TRUE(regs.interrupt_asserted());
}

} // namespace
