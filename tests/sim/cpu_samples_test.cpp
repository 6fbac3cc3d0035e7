// The sample programs that keep time, run on the emulated processor from the hand-over: what
// they report over the USB Gecko after a second of virtual time.
#include "sim/cpu/cpu.h"
#include "sim/fault.h"
#include "sim/machine.h"
#include "tests/sim/cpu_program.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

const std::string kSamples = SAMPLES_DIR;

// The sample's debug lines, once it has returned, started in the TV mode given.
std::vector<std::string> reports(const std::string& file, const GXRModeObj& mode = TVNtsc480IntDf) {
    sim::Machine m;
    sim::MachineScope scope(m);
    std::vector<std::string> lines;
    const auto entry = cpu_program::hand_over(kSamples + "/" + file, mode);
    if (!entry) {
        ADD_FAILURE() << "cannot read " << file;
        return lines;
    }
    const u64 start_frame = m.clock().frame();
    sim::cpu::run(m, *entry);
    for (const auto& e : m.trace().of("debug")) {
        lines.push_back(e["text"]);
    }
    // A second of virtual time passed: 59.94 frames (50 in PAL).
    const u64 frames = m.clock().frame() - start_frame;
    const u64 rate = &mode == &TVPal528IntDf ? 50 : 60;
    EXPECT_GE(frames, rate - 1) << file;
    EXPECT_LE(frames, rate + 1) << file;
    return lines;
}

TEST(CpuSamples, TheTimeBaseWaitTakesASecondOfTicksAndItsFields) {
    const auto lines = reports("timebase.elf");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "TIMEBASE: waiting one second on the time base");
    unsigned ticks = 0, fields = 0;
    ASSERT_EQ(std::sscanf(lines[1].c_str(), "TIMEBASE: %u ticks, %u fields in one second", &ticks,
                          &fields),
              2)
        << lines[1];
    // A second and at most a pass of the loop (two register reads, 200 cycles) more.
    EXPECT_GE(ticks, 60'750'000u);
    EXPECT_LE(ticks, 60'750'100u);
    // 59.94 fields a second: 59 or 60 start in one.
    EXPECT_GE(fields, 59u);
    EXPECT_LE(fields, 60u);
}

TEST(CpuSamples, TheDecrementerHandlerCountsAThousandInterruptsASecond) {
    const auto lines = reports("decrementer.elf");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "DECREM: counting decrementer interrupts every 60750 ticks for one second");
    unsigned count = 0;
    ASSERT_EQ(std::sscanf(lines[1].c_str(), "DECREM: %u interrupts in one second", &count), 1)
        << lines[1];
    EXPECT_GE(count, 999u);
    EXPECT_LE(count, 1000u);
}

TEST(CpuSamples, TheInterruptHandlerCountsDisplayInterruptsAndTakesTheIosReply) {
    // One at the first line of each field: 59.94 a second (50 in PAL).
    struct Case {
        const GXRModeObj* mode;
        unsigned least, most;
    };
    for (const Case& c : {Case{&TVNtsc480IntDf, 59, 60}, Case{&TVPal528IntDf, 50, 50}}) {
        const auto lines = reports("interrupt.elf", *c.mode);
        ASSERT_EQ(lines.size(), 5u);
        EXPECT_EQ(lines[0],
                  "INTRPT: counting display interrupts 0 and 1, one a field, for one second");
        unsigned count = 0;
        ASSERT_EQ(
            std::sscanf(lines[1].c_str(), "INTRPT: %u display interrupts in one second", &count), 1)
            << lines[1];
        EXPECT_GE(count, c.least);
        EXPECT_LE(count, c.most);
        EXPECT_EQ(lines[2], "INTRPT: open /dev/sdio/slot0 answered by interrupt, 1 reply and 1 "
                            "acknowledgement interrupts");
        EXPECT_EQ(lines[3], "INTRPT: close acknowledged by interrupt, answered, result 0; 1 reply "
                            "and 2 acknowledgement interrupts");
        EXPECT_EQ(lines[4], "INTRPT: done");
    }
}

} // namespace
