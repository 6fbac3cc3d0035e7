// gfx_bench: what loader_gfx's two blits cost per frame, the splash (the logo) and the menu (the
// two panels), in each line count of the TV modes:
//   - host time of one blit in the simulated console (best and median of RUNS);
//   - the words each blit reads and writes, counted from the program's pictures;
//   - the instructions the console's processor runs for it, from the blitter as the cross
//     compiler builds it for the console (-mcpu=750 -O2, the assembly in SPRITES_ASM): the inner
//     loop's instructions per word, a store per written word, the row loop's own instructions
//     per row, times the trip counts; and that as a share of one frame at 729 MHz, counting an
//     instruction a cycle;
//   - the instructions the emulated console processor runs for each blit, built with the same
//     flags into a small program of its own (console_blit.cpp, in CONSOLE_BLITS): the count of
//     the program that blits less that of the one that draws nothing, as a share of a frame.
//
//   gfx_bench [RUNS]    RUNS timed blits of each kind and mode (default 200)
#include "common/driver.h"
#include "common/elf.h"
#include "loader_gfx/main.h"
#include "loader_gfx/sprites.h"
#include "platform/memory.h"
#include "platform/processor.h"
#include "platform/video.h"
#include "sim/cpu/cpu.h"
#include "sim/machine.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr double kCpuHz = 729e6;

// One instruction of the assembly listing, or a label.
struct Line {
    std::string label;    // a label line: its name
    std::string mnemonic; // an instruction: its mnemonic
    std::string operands;
};

// The lines of function symbol in the assembly listing at path.
std::vector<Line> function_lines(const std::string& path, const std::string& symbol) {
    std::ifstream in(path);
    std::vector<Line> out;
    bool inside = false;
    for (std::string text; std::getline(in, text);) {
        if (!inside) {
            inside = text == symbol + ":";
            continue;
        }
        if (text.starts_with("\t.size")) {
            break;
        }
        if (!text.empty() && text.back() == ':') {
            out.push_back({text.substr(0, text.size() - 1), "", ""});
        } else if (text.starts_with("\t") && text.size() > 1 && text[1] != '.') {
            std::istringstream words(text);
            Line l;
            words >> l.mnemonic;
            std::getline(words, l.operands);
            out.push_back(l);
        }
    }
    return out;
}

// A loop of the listing: from its label's line to its backward branch.
struct Loop {
    size_t begin; // the label
    size_t end;   // the branch
    size_t instructions;
};

bool is_branch(const std::string& m) {
    return m.starts_with("b") && m != "bl" && !m.starts_with("blr") && m != "bctrl";
}

// Every backward branch's loop, smallest first.
std::vector<Loop> loops(const std::vector<Line>& lines) {
    std::vector<Loop> out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!is_branch(lines[i].mnemonic)) {
            continue;
        }
        const std::string& ops = lines[i].operands;
        for (size_t j = 0; j < i; ++j) {
            const std::string& label = lines[j].label;
            if (!label.empty() && ops.size() >= label.size() &&
                ops.compare(ops.size() - label.size(), label.size(), label) == 0) {
                size_t n = 0;
                for (size_t k = j; k <= i; ++k) {
                    n += !lines[k].mnemonic.empty();
                }
                out.push_back({j, i, n});
            }
        }
    }
    std::sort(out.begin(), out.end(),
              [](const Loop& a, const Loop& b) { return a.instructions < b.instructions; });
    return out;
}

// What the blitter's code costs: per word of the inner loop, skipped or written, and per row.
struct Cost {
    double per_key_word;
    double per_written_word;
    size_t per_row;
    size_t inner_instructions;
    size_t words_per_iteration;
};

std::optional<Cost> blitter_cost(const std::string& path) {
    const auto lines = function_lines(path, "_Z11blit_spriteRK10SpriteInfoPKjjj");
    const auto all = loops(lines);
    // The inner loop (the smallest) and the row loop around it (the smallest that holds it).
    if (all.empty()) {
        return std::nullopt;
    }
    const Loop inner = all.front();
    const auto outer = std::find_if(all.begin() + 1, all.end(), [&](const Loop& l) {
        return l.begin < inner.begin && l.end > inner.end;
    });
    size_t stores = 0;
    for (size_t k = inner.begin; k <= inner.end; ++k) {
        stores += lines[k].mnemonic.starts_with("stw");
    }
    if (outer == all.end() || stores == 0) {
        return std::nullopt;
    }
    const double body = static_cast<double>(inner.instructions);
    const double words = static_cast<double>(stores);
    return Cost{(body - words) / words, (body - words) / words + 1,
                outer->instructions - inner.instructions, inner.instructions, stores};
}

// The instructions the emulated processor runs for the console program in file, from its
// entry to its return, in a machine set up as the loader hands over (interrupts off, vectors
// closed).
u64 emulated_instructions(const std::string& file) {
    std::ifstream in(std::string(CONSOLE_BLITS) + "/" + file, std::ios::binary);
    const std::string image{std::istreambuf_iterator<char>(in), {}};
    if (image.empty()) {
        std::fprintf(stderr, "gfx_bench: cannot read %s/%s\n", CONSOLE_BLITS, file.c_str());
        std::exit(1);
    }
    sim::MachineConfig config;
    config.echo_stdio = false;
    sim::Machine m(config);
    sim::MachineScope scope(m);
    cpu_isr_disable();
    __exception_closeall();
    std::copy(image.begin(), image.end(), mem_ptr(LOAD_BUFFER, static_cast<u32>(image.size())));
    sim::cpu::run(m, load_elf_image(LOAD_BUFFER));
    for (const auto& e : m.trace().of("cpu")) {
        if (e.value("op", "") == "return") {
            return e.value("instructions", u64{0});
        }
    }
    std::fprintf(stderr, "gfx_bench: %s did not return\n", file.c_str());
    std::exit(1);
}

struct Blit {
    const char* name;
    void (*run)();
};

struct Counts {
    u64 rows = 0;
    u64 read = 0;
    u64 written = 0;
};

// The rows, the words read and the words written when sprite's picture is drawn into a frame
// buffer of height rows.
Counts count(const SpriteInfo& s, const u32* data, u32 height) {
    Counts c;
    const u32 rows = std::min<u32>(static_cast<u32>(s.height / s.frame_count), height);
    const u32 words = static_cast<u32>(s.width / 2);
    c.rows = rows;
    c.read = u64{rows} * words;
    for (u32 i = 0; i < rows * words; ++i) {
        c.written += data[i] != COLOUR_KEY;
    }
    return c;
}

Counts operator+(Counts a, const Counts& b) {
    return {a.rows + b.rows, a.read + b.read, a.written + b.written};
}

// The two blits in TV mode tv, one line each. The machine takes the process's standard output
// for its console while it exists: the lines are printed once it is gone.
std::string measure(u32 tv, const Cost& cost, int runs, u64 start_and_return) {
    sim::MachineConfig config;
    config.tv_mode = tv;
    config.echo_stdio = false;
    config.keep_trace = false;
    sim::Machine m(config);
    sim::MachineScope scope(m);
    rmode = tv == VI_PAL ? &TVPal528IntDf : &TVNtsc480IntDf;
    xfb = SYS_AllocateFramebuffer(rmode) + UNCACHED_OFFSET;
    const double frame_hz = tv == VI_PAL ? 50.0 : 60000.0 / 1001.0;
    const Blit blits[] = {{"splash", BlitScreen}, {"menu", BlitScreen_ELF_Selection}};
    std::string report;
    for (const Blit& b : blits) {
        const Counts c = b.run == BlitScreen ? count(logo, logo_Bitmap, rmode->xfbHeight)
                                             : count(menu_1, b1_Bitmap, rmode->xfbHeight) +
                                                   count(menu_2, b2_Bitmap, rmode->xfbHeight);
        const double instructions = static_cast<double>(c.read - c.written) * cost.per_key_word +
                                    static_cast<double>(c.written) * cost.per_written_word +
                                    static_cast<double>(c.rows * cost.per_row);
        std::vector<double> us;
        for (int i = 0; i < runs; ++i) {
            const auto start = std::chrono::steady_clock::now();
            b.run();
            const auto end = std::chrono::steady_clock::now();
            us.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        }
        std::sort(us.begin(), us.end());
        const double emulated =
            static_cast<double>(emulated_instructions("blit_" + std::string(b.name) + "_" +
                                                      std::to_string(rmode->xfbHeight) + ".elf") -
                                start_and_return);
        char line[200];
        std::snprintf(line, sizeof line,
                      "%-7s %-6u %6llu %8llu %8llu %12.0f %8.1f%% %9.0fus %9.0fus %12.0f %8.1f%%\n",
                      b.name, rmode->xfbHeight, static_cast<unsigned long long>(c.rows),
                      static_cast<unsigned long long>(c.read),
                      static_cast<unsigned long long>(c.written), instructions,
                      100.0 * instructions / (kCpuHz / frame_hz), us.front(), us[us.size() / 2],
                      emulated, 100.0 * emulated / (kCpuHz / frame_hz));
        report += line;
    }
    return report;
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 200;
    if (runs < 1) {
        std::fputs("usage: gfx_bench [RUNS]\n", stderr);
        return 2;
    }
    const auto cost = blitter_cost(SPRITES_ASM);
    if (!cost) {
        std::fprintf(stderr, "gfx_bench: no blitter loops in %s\n", SPRITES_ASM);
        return 1;
    }
    std::printf("blitter (-mcpu=750 -O2): inner loop %zu instructions for %zu words: %.1f per "
                "key word, %.1f per written word; row loop %zu more per row\n\n",
                cost->inner_instructions, cost->words_per_iteration, cost->per_key_word,
                cost->per_written_word, cost->per_row);
    std::printf("%-7s %-6s %6s %8s %8s %12s %9s %11s %11s %12s %9s\n", "blit", "lines", "rows",
                "read", "written", "instructions", "of frame", "host best", "host median",
                "emulated", "of frame");
    const u64 start_and_return = emulated_instructions("blit_none_480.elf");

    Load_Info_Sprites();
    for (const u32 tv : {VI_NTSC, VI_PAL}) {
        std::fputs(measure(tv, *cost, runs, start_and_return).c_str(), stdout);
    }
    return 0;
}
