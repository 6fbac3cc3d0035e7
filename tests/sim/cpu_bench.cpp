// cpu_bench: the emulated processor's speed on the host. Each program (a sample built for the
// console) is placed by the ELF loader into a fresh machine set up as the loader leaves it
// (NTSC, one frame buffer shown, interrupts off, vectors closed) and run for a number of frames
// at the default budget (729 MHz's cycles a frame); the host time gives the figures.
//
//   cpu_bench [RUNS]    RUNS timed runs of each (default 5); the median is shown
//
// The painter and copy loops touch no hardware register, so every cycle they get is one
// instruction; the sample spends most of its frame polling the video interface's current line.
#include "common/elf.h"
#include "platform/memory.h"
#include "platform/processor.h"
#include "platform/video.h"
#include "sim/cpu/cpu.h"
#include "sim/fault.h"
#include "sim/machine.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

const std::string kSamples = SAMPLES_DIR;

// Host seconds that frames frames of the program in file take.
double seconds(const std::string& file, u64 frames) {
    std::ifstream in(kSamples + "/" + file, std::ios::binary);
    const std::string image{std::istreambuf_iterator<char>(in), {}};
    if (image.empty()) {
        std::fprintf(stderr, "cpu_bench: cannot read %s/%s\n", kSamples.c_str(), file.c_str());
        std::exit(1);
    }
    sim::MachineConfig config;
    config.echo_stdio = false;
    config.keep_trace = false;
    sim::Machine m(config);
    sim::MachineScope scope(m);
    VIDEO_Configure(&TVNtsc480IntDf);
    VIDEO_SetNextFramebuffer(SYS_AllocateFramebuffer(&TVNtsc480IntDf) + UNCACHED_OFFSET);
    VIDEO_Flush();
    cpu_isr_disable();
    __exception_closeall();
    constexpr u32 kLoadBuffer = 0x92000000;
    std::copy(image.begin(), image.end(), mem_ptr(kLoadBuffer, static_cast<u32>(image.size())));
    const u32 entry = load_elf_image(kLoadBuffer);
    m.on_retrace([&] {
        if (m.clock().frame() == frames) {
            throw sim::RunEnd{0};
        }
    });
    const auto start = std::chrono::steady_clock::now();
    try {
        sim::cpu::run(m, entry);
    } catch (const sim::RunEnd&) {
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(const std::string& file, u64 frames, int runs) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        t.push_back(seconds(file, frames));
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    // 12,162,150 cycles a 59.94 Hz frame (the first frame is 16,683 us).
    const double per_frame = static_cast<double>(sim::cpu::frame_cycles(16683));
    struct Loop {
        const char* what;
        const char* file;
        u64 frames;
    } const loops[] = {{"frame-buffer painter", "bench_paint.elf", 20},
                       {"loader-style copy", "bench_copy.elf", 20}};
    for (const Loop& l : loops) {
        const double t = median(l.file, l.frames, runs);
        std::printf("%-22s %6.1f M instructions per host second (%llu frames in %.3f s)\n", l.what,
                    per_frame * static_cast<double>(l.frames) / t / 1e6,
                    static_cast<unsigned long long>(l.frames), t);
    }
    const u64 frames = 600;
    const double t = median("mem1.elf", frames, runs);
    std::printf("%-22s %6.0f frames per host second (%llu frames in %.3f s; real time is 59.94)\n",
                "running sample (MEM1)", static_cast<double>(frames) / t,
                static_cast<unsigned long long>(frames), t);
}
