// The programs on the demo card started by loader_text and run on the emulated processor:
// their reports over the USB Gecko in the trace, their pictures in the screenshot, the
// controller's A and Start, the way back into the loader, a crash and a hang.
#include "platform/memory.h"
#include "tests/e2e/demo_names.h"
#include "tests/e2e/loader_run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

namespace {

using e2e::kDemoNames;
const std::string kReturned = "binaries really shouldn't return here...";

struct Rgb {
    int r, g, b;
};
// The samples' Y'CbCr words as the screenshot shows them (BT.601).
constexpr Rgb kRed{254, 0, 0}, kGreen{0, 255, 1}, kBlue{0, 0, 255}, kYellow{254, 255, 0},
    kWhite{255, 255, 255};

struct Sample {
    std::string file;
    std::string name; // what its reports begin with
    Rgb colour;
};
void PrintTo(const Sample& s, std::ostream* os) {
    *os << s.file;
}

const Sample kPainters[] = {
    {"MEM1.ELF", "MEM1", kRed},   {"MEM1.DOL", "MEM1", kRed},      {"MEM2.ELF", "MEM2", kGreen},
    {"MEM2.DOL", "MEM2", kGreen}, {"UNCACHED.ELF", "UNCA", kBlue}, {"UNCACHED.DOL", "UNCA", kBlue},
};

std::string start(const std::string& file) {
    size_t index = 0;
    while (kDemoNames[index] != file) {
        ++index;
    }
    return e2e::select_script(kDemoNames[0], index) + "wait \"Jumping to ep now...\"\n";
}

e2e::LoaderRun run(const std::string& script, std::vector<std::string> args = {}) {
    return e2e::run_loader(DEMO_CARD, script, {.cpu = true, .screenshot = true, .simulator = args});
}

std::vector<std::string> debug_lines(const e2e::LoaderRun& run) {
    std::vector<std::string> lines;
    for (const auto& [index, event] : run.of("debug")) {
        lines.push_back(event["text"]);
    }
    return lines;
}

void expect_pixel(const e2e::LoaderRun& run, unsigned x, unsigned y, Rgb want) {
    ASSERT_TRUE(run.screenshot);
    const std::uint8_t* px = run.screenshot->at(x, y);
    EXPECT_TRUE(std::abs(px[0] - want.r) <= 2 && std::abs(px[1] - want.g) <= 2 &&
                std::abs(px[2] - want.b) <= 2)
        << "(" << x << ", " << y << ") is " << int(px[0]) << " " << int(px[1]) << " " << int(px[2]);
}

struct Painter : testing::TestWithParam<Sample> {};

TEST_P(Painter, ChecksItselfAndPaintsTheShownFrameBuffer) {
    const Sample& s = GetParam();
    const auto r = run(start(s.file) + "frames 5\nquit\n");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto handover = r.of("handover");
    ASSERT_EQ(handover.size(), 1u);
    char painting[96];
    std::snprintf(painting, sizeof painting, "%s: painting 480 lines of the frame buffer at 0x%08X",
                  s.name.c_str(), handover[0].second["xfb"].get<u32>() & PHYSICAL_MASK);
    EXPECT_EQ(debug_lines(r),
              (std::vector<std::string>{
                  s.name + ": started",
                  s.name + ": self-check passed: data as linked, zero-filled region clear",
                  painting, s.name + ": A changes the colour, Start returns to the loader"}));
    // Its colour, a white box of 160 x 120 pixels in the middle.
    expect_pixel(r, 0, 0, s.colour);
    expect_pixel(r, 239, 240, s.colour);
    expect_pixel(r, 240, 180, kWhite);
    expect_pixel(r, 399, 299, kWhite);
    expect_pixel(r, 400, 240, s.colour);
    expect_pixel(r, 639, 479, s.colour);
}

TEST_P(Painter, TurnsYellowOnAAndReturnsToTheLoaderOnStart) {
    const Sample& s = GetParam();
    const auto r = run(start(s.file) + "frames 5\npress A\nframes 5\npress START\nwait \"" +
                       kReturned + "\"\nframes 5\nquit\n");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = debug_lines(r);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], s.name + ": A pressed: colour 0xD210D292");
    EXPECT_EQ(lines.back(), s.name + ": Start pressed: returning to the loader");
    expect_pixel(r, 0, 0, kYellow);
    expect_pixel(r, 320, 240, kWhite);
    // Back in the loader: the machine state word restored whole, then its line, then retraces.
    const auto cpu = r.of("cpu");
    ASSERT_EQ(cpu.size(), 2u);
    EXPECT_EQ(cpu[1].second["op"], "return");
    const auto msrs = r.of("msr");
    ASSERT_GE(msrs.size(), 2u);
    const auto& [restored_at, restored] = msrs.back();
    const auto& [cleared_at, cleared] = msrs[msrs.size() - 2];
    EXPECT_LT(cleared_at, cpu[0].first);
    EXPECT_GT(restored_at, cpu[1].first);
    EXPECT_EQ(restored["msr"], cleared["msr"].get<u32>() | 0x8000);
    EXPECT_GT(r.event_of(kReturned + "\n"), restored_at);
}

// A script's wait sees what the started program reports on the USB Gecko, as in console_sim
// and Dolphin: each report line once, in order, after the one the previous wait saw.
TEST_P(Painter, AScriptsWaitSeesWhatItReports) {
    const Sample& s = GetParam();
    const auto r =
        run(start(s.file) + "wait \"" + s.name + ": A changes the colour\"\npress A\n" + "wait \"" +
            s.name + ": A pressed\"\nwait \"" + s.name + ": running\" 120\nquit\n");
    EXPECT_EQ(r.status, 0) << r.err;
    // The first report line again, after the lines seen: never.
    const auto again = run(start(s.file) + "wait \"" + s.name + ": started\"\nwait \"" + s.name +
                           ": started\" 100\nquit\n");
    EXPECT_EQ(again.status, 1) << again.err;
}

INSTANTIATE_TEST_SUITE_P(DemoCard, Painter, testing::ValuesIn(kPainters));

struct Misbehaving : testing::TestWithParam<std::string> {};

TEST_P(Misbehaving, AStoreWhereNothingIsIsAMachineFault) {
    const auto r = run(start("FAULT." + GetParam()) + "frames 5\nquit\n");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(debug_lines(r),
              std::vector<std::string>{"FAULT: storing to 0x70000000, where nothing is"});
    const std::string report = "loader_text: machine fault: store to 0x70000000 (4 bytes), "
                               "outside RAM and the hardware registers, by the instruction 0x";
    const size_t at = r.err.find(report);
    ASSERT_NE(at, std::string::npos) << r.err;
    // The store is a stw of the first bank's program text.
    EXPECT_EQ(r.err.substr(at + report.size(), 1), "9") << r.err;
    EXPECT_NE(r.err.find(" at 0x80004", at), std::string::npos) << r.err;
    EXPECT_EQ(r.trace.back()["status"], 3);
}

TEST_P(Misbehaving, AProgramThatLoopsForeverEndsAtTheFrameLimit) {
    const auto r =
        run(start("LOOP." + GetParam()), {"--max-frames", "600", "--cpu-budget", "100000"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(debug_lines(r), std::vector<std::string>{"LOOP: looping forever"});
    // The retraces go on while it runs (from 100 frames before the limit on at least), up to
    // the limit.
    const auto cpu = r.of("cpu");
    ASSERT_EQ(cpu.size(), 1u);
    EXPECT_LT(cpu[0].second["frame"].get<int>(), 500);
    EXPECT_EQ(r.trace.back()["ev"], "end");
    EXPECT_EQ(r.trace.back()["frame"], 600);
}

INSTANTIATE_TEST_SUITE_P(DemoCard, Misbehaving, testing::Values("ELF", "DOL"));

} // namespace
