// The sample programs that keep time, run on the emulated processor from the hand-over: what
// they report over the USB Gecko after a second of virtual time; and the stores' sample, what
// each store writes through the two views.
#include "sim/cpu/cpu.h"
#include "sim/fault.h"
#include "sim/machine.h"
#include "tests/sim/cpu/cpu_program.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

namespace {

const std::string kSamples = SAMPLES_DIR;

// The sample's debug lines, once it has returned, started in the TV mode given; and the frames
// it took.
std::vector<std::string> run_sample(const std::string& file, const GXRModeObj& mode, u64& frames) {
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
    frames = m.clock().frame() - start_frame;
    return lines;
}

// The lines of a sample that keeps a second: 59.94 frames of virtual time passed (50 in PAL).
std::vector<std::string> reports(const std::string& file, const GXRModeObj& mode = TVNtsc480IntDf) {
    u64 frames = 0;
    const auto lines = run_sample(file, mode, frames);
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

// Each store of the sample at its offset into a block of the pattern A0A1A2A3 A4A5A6A7 ..., as
// the console's emulator's interpreter leaves the block (measured there; its test of the same
// program compares the two machines directly): an uncached byte, half-word or unaligned word
// writes the 8 bytes around it, each word the register 0x11223344 rotated so that the stored
// bytes stand in their places. The same in both banks.
TEST(CpuSamples, EachStoreWritesWhatTheConsolesBusWrites) {
    struct Case {
        const char* store; // instruction + offset
        const char* cached;
        const char* uncached;
    };
    const Case cases[] = {
        {"stb+0", "44A1A2A3 A4A5A6A7 A8A9AAAB ACADAEAF", "44112233 44112233 A8A9AAAB ACADAEAF"},
        {"stb+1", "A044A2A3 A4A5A6A7 A8A9AAAB ACADAEAF", "33441122 33441122 A8A9AAAB ACADAEAF"},
        {"stb+2", "A0A144A3 A4A5A6A7 A8A9AAAB ACADAEAF", "22334411 22334411 A8A9AAAB ACADAEAF"},
        {"stb+3", "A0A1A244 A4A5A6A7 A8A9AAAB ACADAEAF", "11223344 11223344 A8A9AAAB ACADAEAF"},
        {"stb+5", "A0A1A2A3 A444A6A7 A8A9AAAB ACADAEAF", "33441122 33441122 A8A9AAAB ACADAEAF"},
        {"stb+9", "A0A1A2A3 A4A5A6A7 A844AAAB ACADAEAF", "A0A1A2A3 A4A5A6A7 33441122 33441122"},
        {"stbx+6", "A0A1A2A3 A4A544A7 A8A9AAAB ACADAEAF", "22334411 22334411 A8A9AAAB ACADAEAF"},
        {"stbu+4", "A0A1A2A3 44A5A6A7 A8A9AAAB ACADAEAF", "44112233 44112233 A8A9AAAB ACADAEAF"},
        {"sth+0", "3344A2A3 A4A5A6A7 A8A9AAAB ACADAEAF", "33441122 33441122 A8A9AAAB ACADAEAF"},
        {"sth+1", "A03344A3 A4A5A6A7 A8A9AAAB ACADAEAF", "22334411 22334411 A8A9AAAB ACADAEAF"},
        {"sth+2", "A0A13344 A4A5A6A7 A8A9AAAB ACADAEAF", "11223344 11223344 A8A9AAAB ACADAEAF"},
        {"sth+3", "A0A1A233 44A5A6A7 A8A9AAAB ACADAEAF", "44112233 44112233 A8A9AAAB ACADAEAF"},
        {"sth+6", "A0A1A2A3 A4A53344 A8A9AAAB ACADAEAF", "11223344 11223344 A8A9AAAB ACADAEAF"},
        {"sth+7", "A0A1A2A3 A4A5A633 44A9AAAB ACADAEAF", "44112233 44112233 44112233 44112233"},
        {"sthx+10", "A0A1A2A3 A4A5A6A7 A8A93344 ACADAEAF", "A0A1A2A3 A4A5A6A7 11223344 11223344"},
        {"sthbrx+2", "A0A14433 A4A5A6A7 A8A9AAAB ACADAEAF", "11224433 11224433 A8A9AAAB ACADAEAF"},
        {"stw+0", "11223344 A4A5A6A7 A8A9AAAB ACADAEAF", "11223344 A4A5A6A7 A8A9AAAB ACADAEAF"},
        {"stw+1", "A0112233 44A5A6A7 A8A9AAAB ACADAEAF", "44112233 44112233 A8A9AAAB ACADAEAF"},
        {"stw+2", "A0A11122 3344A6A7 A8A9AAAB ACADAEAF", "33441122 33441122 A8A9AAAB ACADAEAF"},
        {"stw+6", "A0A1A2A3 A4A51122 3344AAAB ACADAEAF", "33441122 33441122 33441122 33441122"},
        {"stwx+4", "A0A1A2A3 11223344 A8A9AAAB ACADAEAF", "A0A1A2A3 11223344 A8A9AAAB ACADAEAF"},
        {"stwbrx+4", "A0A1A2A3 44332211 A8A9AAAB ACADAEAF", "A0A1A2A3 44332211 A8A9AAAB ACADAEAF"},
        {"stfs+4", "A0A1A2A3 3FC00000 A8A9AAAB ACADAEAF", "A0A1A2A3 3FC00000 A8A9AAAB ACADAEAF"},
        {"stfd+8", "A0A1A2A3 A4A5A6A7 3FF00000 00000001", "A0A1A2A3 A4A5A6A7 3FF00000 00000001"},
        {"stfd+4", "A0A1A2A3 3FF00000 00000001 ACADAEAF", "A0A1A2A3 3FF00000 00000001 ACADAEAF"},
        {"stmw+4", "A0A1A2A3 55667788 99AABBCC DDEEFF00", "A0A1A2A3 55667788 99AABBCC DDEEFF00"},
    };
    u64 frames = 0;
    const auto lines = run_sample("stores.elf", TVNtsc480IntDf, frames);
    ASSERT_EQ(lines.size(), 2 + 4 * std::size(cases));
    EXPECT_EQ(lines.front(), "STORE: started");
    EXPECT_EQ(lines.back(), "STORE: done");
    size_t at = 1;
    for (const Case& c : cases) {
        for (const char* view : {"cached", "uncached"}) {
            for (const char* bank : {"MEM1", "MEM2"}) {
                const std::string words = std::string(view) == "cached" ? c.cached : c.uncached;
                EXPECT_EQ(lines[at++],
                          std::string("STORE ") + c.store + " " + view + " " + bank + ": " + words);
            }
        }
    }
}

} // namespace
