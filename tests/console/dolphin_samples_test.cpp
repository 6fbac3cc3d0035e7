// The sample programs that keep time (the time base, the decrementer, the display and IPC
// interrupts, the fields the beam counts) in Dolphin, an emulator of the console that none of us
// wrote, and in the simulated console, started there by loader_text from the demo card: both
// report the same figures, within a tolerance. And the stores' sample, booted by both (Dolphin's
// interpreter, console_sim): each store leaves memory the same, byte for byte.
#include "tests/e2e/loader_run.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

namespace {

const std::string kSamples = SAMPLES_DIR;

struct Sample {
    const char* elf; // in the build's samples
    size_t index;    // its ELF file's place on the demo card, in the order the build copies it
    // What the reports compared hold, the last report's last; and how far each figure may be
    // off, as a share of the simulator's.
    std::vector<const char*> reports;
    double within = 0.02;
    // Whether it returns to the loader; one that runs on is stopped after its reports' frames.
    bool returns = true;
};

void PrintTo(const Sample& s, std::ostream* os) {
    *os << s.elf;
}

// The numbers in a line of text, in order.
std::vector<double> numbers(const std::string& line) {
    std::vector<double> out;
    for (size_t i = 0; i < line.size();) {
        if (std::isdigit(static_cast<unsigned char>(line[i])) == 0) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end])) != 0) {
            ++end;
        }
        out.push_back(std::stod(line.substr(i, end - i)));
        i = end;
    }
    return out;
}

// The first line of text holding needle; empty if none does.
std::string line_with(const std::vector<std::string>& lines, const std::string& needle) {
    for (const std::string& l : lines) {
        if (l.find(needle) != std::string::npos) {
            return l;
        }
    }
    return {};
}

std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

class DolphinTimekeepers : public testing::TestWithParam<Sample> {};

TEST_P(DolphinTimekeepers, ReportTheSameFiguresAsInTheSimulator) {
    const Sample& s = GetParam();
    const e2e::TempDir dir;
    // Booted by Dolphin itself: the program's OSReport calls are its log's lines.
    const std::string last = s.reports.back();
    const std::string script = dir.write("run.script", "wait \"" + last + "\" 600\nquit\n");
    const e2e::Result dolphin =
        e2e::run(DOLPHIN_RUN, {"--script", script, "--timeout", "60", "--log",
                               dir.path("dolphin.log"), kSamples + "/" + s.elf});
    ASSERT_EQ(dolphin.status, 0) << dolphin.err << e2e::read_file(dir.path("dolphin.log"));

    const e2e::LoaderRun sim = e2e::run_loader(
        DEMO_CARD,
        e2e::select_script("MEM1.ELF", s.index) + "wait \"Jumping to ep now...\"\n" +
            (s.returns ? "wait \"binaries really shouldn't return here...\"\n" : "frames 130\n") +
            "quit\n",
        {.cpu = true});
    ASSERT_EQ(sim.status, 0) << sim.err;
    std::vector<std::string> reports;
    for (const auto& [index, event] : sim.of("debug")) {
        reports.push_back(event["text"]);
    }
    for (const char* report : s.reports) {
        const std::string there = line_with(split(dolphin.out), report);
        const std::string here = line_with(reports, report);
        const std::vector<double> a = numbers(there);
        const std::vector<double> b = numbers(here);
        ASSERT_FALSE(a.empty()) << "Dolphin: " << dolphin.out;
        ASSERT_EQ(a.size(), b.size()) << there << "\n" << here;
        for (size_t i = 0; i < a.size(); ++i) {
            EXPECT_NEAR(a[i], b[i], b[i] * s.within)
                << "Dolphin: " << there << "\nsimulator: " << here;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(DemoCard, DolphinTimekeepers,
                         testing::Values(Sample{"timebase.elf", 11, {"fields in one second"}},
                                         // A report every 60 fields: once a second.
                                         Sample{"mem1.elf", 0, {"running, field 60,"}, 0.02, false},
                                         Sample{
                                             "decrementer.elf", 13, {"interrupts in one second"}},
                                         // 59 or 60 display interrupts, one a field; the
                                         // IPC's counts exact.
                                         Sample{"interrupt.elf",
                                                15,
                                                {"display interrupts in one second",
                                                 "open /dev/sdio/slot0 answered by interrupt",
                                                 "close acknowledged by interrupt, answered"},
                                                0.05}),
                         [](const testing::TestParamInfo<Sample>& info) {
                             const std::string elf = info.param.elf;
                             return elf.substr(0, elf.find('.'));
                         });

// Every store instruction of the sample, aligned and not, cached and uncached, in both banks:
// the simulator's memory is Dolphin's interpreter's (its recompiler puts whatever its host
// register held beside an uncached byte).
TEST(DolphinStores, LeaveMemoryAsInTheSimulatorByteForByte) {
    const e2e::TempDir dir;
    const std::string elf = kSamples + "/stores.elf";
    const std::string script = dir.write("run.script", "wait \"STORE: done\" 600\nquit\n");
    // Its log's lines alone: the same lines through the USB Gecko go to a file of their own.
    const e2e::Result dolphin =
        e2e::run(DOLPHIN_RUN, {"--interpreter", "--script", script, "--timeout", "60", "--gecko",
                               dir.path("gecko.txt"), elf});
    ASSERT_EQ(dolphin.status, 0) << dolphin.err;
    const e2e::Result sim = e2e::run(
        CONSOLE_SIM, {"--headless", "--max-frames", "60", "--trace", dir.path("trace.jsonl"), elf});
    ASSERT_EQ(sim.status, 0) << sim.err;
    std::vector<std::string> there;
    for (const std::string& line : split(dolphin.out)) {
        if (line.rfind("STORE", 0) == 0) {
            there.push_back(line);
        }
    }
    std::vector<std::string> here;
    for (const e2e::json& e : e2e::events(e2e::read_trace(dir.path("trace.jsonl")), "debug")) {
        here.push_back(e["text"]);
    }
    ASSERT_GT(here.size(), 100u);
    EXPECT_EQ(there, here);
}

} // namespace
