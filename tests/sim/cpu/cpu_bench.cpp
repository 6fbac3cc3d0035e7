// cpu_bench: the emulated processor's speed on the host. Each program (a sample built for the
// console) is placed by the ELF loader into a fresh machine set up as the loader leaves it
// (NTSC, one frame buffer shown, interrupts off, vectors closed) and run for a number of frames
// at the default budget (729 MHz's cycles a frame); the host time gives the figures.
//
//   cpu_bench [RUNS]    RUNS timed runs of each (default 5); the median is shown
//
// The painters and the copy loop touch no hardware register, so every cycle they get is one
// instruction; the sample spends most of its frame polling the video interface's current line.
// The same loops also run on a bare emulator (the same mappings, one block hook that counts
// the frame's instructions, nothing else): the ratio of the two speeds is what the simulator
// itself costs. Both loops are store-bound, where the emulator's own store path dominates; the
// compute-bound sample (COMPUTE: a CRC-32 and a heap sort of 1 MiB) runs to its return on the
// simulator and on a bare emulator with no hook at all. The time base loops read the time base
// at one site and at 1,000 distinct sites (mftb, which the simulator carries out itself): the
// host time per virtual second of each, and their ratio, say whether a watched instruction costs
// more where a program has many.
#include "platform/memory.h"
#include "sim/cpu/cpu.h"
#include "sim/fault.h"
#include "sim/hardware/registers.h"
#include "sim/machine.h"
#include "tests/sim/cpu/cpu_program.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

const std::string kSamples = SAMPLES_DIR;

// 12,161,907 cycles, the first 59.94 Hz frame (16,683 us).
const u64 kFrameCycles = sim::cpu::frame_cycles(16683);

// A fresh machine as the loader leaves it, with the program in file placed; exits when the
// file cannot be read.
u32 placed(const std::string& file) {
    const auto entry = cpu_program::hand_over(kSamples + "/" + file);
    if (!entry) {
        std::fprintf(stderr, "cpu_bench: cannot read %s/%s\n", kSamples.c_str(), file.c_str());
        std::exit(1);
    }
    return *entry;
}

sim::MachineConfig quiet() {
    sim::MachineConfig config;
    config.echo_stdio = false;
    config.keep_trace = false;
    return config;
}

// Host seconds that frames frames of the program in file take on the simulator.
double seconds(const std::string& file, u64 frames) {
    sim::Machine m(quiet());
    sim::MachineScope scope(m);
    const u32 entry = placed(file);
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

// The bare emulator: the machine's memory mapped as the simulator maps it, the hardware
// registers answered by the same register model, one block hook counting a frame's
// instructions.
struct Bare {
    u64 count = 0;
    sim::Registers* registers = nullptr;

    static void on_block(uc_engine* uc, u64, u32 size, void* self) {
        auto& b = *static_cast<Bare*>(self);
        b.count += size / 4;
        if (b.count >= kFrameCycles) {
            uc_emu_stop(uc);
        }
    }
    template <u32 Base> static u64 read(uc_engine*, u64 offset, unsigned size, void* self) {
        return static_cast<Bare*>(self)
            ->registers->read(Base + static_cast<u32>(offset), size)
            .value_or(0);
    }
    template <u32 Base>
    static void write(uc_engine*, u64 offset, unsigned size, u64 value, void* self) {
        static_cast<Bare*>(self)->registers->write(Base + static_cast<u32>(offset), size,
                                                   static_cast<u32>(value));
    }
};

// A bare emulator of the console's processor on m's memory, MEM1 and MEM2 in their cached and
// uncached segments, with the legacy hardware registers and Hollywood's answered by bare.
uc_engine* bare_engine(sim::Machine& m, Bare& bare) {
    uc_engine* uc = nullptr;
    uc_open(UC_ARCH_PPC, static_cast<uc_mode>(UC_MODE_PPC32 | UC_MODE_BIG_ENDIAN), &uc);
    uc_ctl_set_cpu_model(uc, UC_CPU_PPC32_750CL_V2_0);
    for (const auto& [phys, size] : {std::pair{sim::Memory::kMem1Phys, sim::Memory::kMem1Size},
                                     std::pair{sim::Memory::kMem2Phys, sim::Memory::kMem2Size}}) {
        u8* store = *m.memory().phys(phys, size);
        for (const u32 segment : {CACHED_SEGMENT, UNCACHED_SEGMENT}) {
            uc_mem_map_ptr(uc, segment | phys, size, UC_PROT_ALL, store);
        }
    }
    uc_mmio_map(uc, 0xCC000000, 0x10000, Bare::read<0xCC000000>, &bare, Bare::write<0xCC000000>,
                &bare);
    uc_mmio_map(uc, 0xCD000000, 0x1000, Bare::read<0xCD000000>, &bare, Bare::write<0xCD000000>,
                &bare);
    return uc;
}

double bare_seconds(const std::string& file, u64 frames) {
    sim::Machine m(quiet());
    sim::MachineScope scope(m);
    u32 at = placed(file);
    sim::Registers registers(m);
    Bare bare;
    bare.registers = &registers;
    uc_engine* uc = bare_engine(m, bare);
    uc_hook hook;
    uc_hook_add(uc, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(Bare::on_block), &bare, 1, 0);
    u32 msr = 0x2000;
    uc_reg_write(uc, UC_PPC_REG_MSR, &msr);
    const auto start = std::chrono::steady_clock::now();
    for (u64 f = 0; f < frames; ++f) {
        bare.count = 0;
        uc_emu_start(uc, at, 0, 0, 0);
        u64 pc = 0;
        uc_reg_read(uc, UC_PPC_REG_PC, &pc);
        at = static_cast<u32>(pc);
    }
    const double t =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    uc_close(uc);
    return t;
}

// The bare emulator without any hook, running the program in file from its entry to its return
// (the hardware registers answered as above, for its reports): host seconds.
double bare_to_return(const std::string& file, u64) {
    sim::Machine m(quiet());
    sim::MachineScope scope(m);
    const u32 entry = placed(file);
    sim::Registers registers(m);
    Bare bare;
    bare.registers = &registers;
    uc_engine* uc = bare_engine(m, bare);
    u32 msr = 0x2000;
    u32 sp = sim::cpu::kStackPointer;
    u32 lr = sim::cpu::kReturnAddress;
    uc_reg_write(uc, UC_PPC_REG_MSR, &msr);
    uc_reg_write(uc, UC_PPC_REG_1, &sp);
    uc_reg_write(uc, UC_PPC_REG_LR, &lr);
    const auto start = std::chrono::steady_clock::now();
    const uc_err err = uc_emu_start(uc, entry, sim::cpu::kReturnAddress, 0, 0);
    const double t =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    u64 pc = 0;
    uc_reg_read(uc, UC_PPC_REG_PC, &pc);
    uc_close(uc);
    if (err != UC_ERR_OK || pc != sim::cpu::kReturnAddress) {
        std::fprintf(stderr, "cpu_bench: %s did not return on the bare emulator (%s)\n",
                     file.c_str(), uc_strerror(err));
        std::exit(1);
    }
    return t;
}

// The simulator running the program in file to its return: host seconds; the program's
// instructions and virtual microseconds in *counted.
struct Counted {
    u64 instructions = 0;
    u64 us = 0;
};
Counted counted;

double to_return(const std::string& file, u64) {
    sim::MachineConfig config = quiet();
    config.keep_trace = true;
    sim::Machine m(config);
    sim::MachineScope scope(m);
    const u32 entry = placed(file);
    const auto start = std::chrono::steady_clock::now();
    sim::cpu::run(m, entry);
    const double t =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto end = m.trace().of("cpu");
    counted.instructions = end.back().value("instructions", u64{0});
    counted.us = end.back()["us"].get<u64>();
    return t;
}

double median(double (*timed)(const std::string&, u64), const std::string& file, u64 frames,
              int runs) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        t.push_back(timed(file, frames));
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const double per_frame = static_cast<double>(kFrameCycles);
    struct Loop {
        const char* what;
        const char* file;
        u64 frames;
    } const loops[] = {{"frame-buffer painter", "bench_paint.elf", 20},
                       {"loader-style copy", "bench_copy.elf", 20},
                       {"byte painter, cached", "bench_bytes_cached.elf", 20},
                       {"byte painter, uncached", "bench_bytes_uncached.elf", 20}};
    for (const Loop& l : loops) {
        const double t = median(seconds, l.file, l.frames, runs);
        const double bare = median(bare_seconds, l.file, l.frames, runs);
        const double frames = static_cast<double>(l.frames);
        std::printf("%-22s %6.1f M instructions per host second (%llu frames in %.3f s); bare "
                    "emulator %6.1f M; ratio %.2f\n",
                    l.what, per_frame * frames / t / 1e6, static_cast<unsigned long long>(l.frames),
                    t, per_frame * frames / bare / 1e6, bare / t);
    }
    const double compute = median(to_return, "bench_compute.elf", 0, runs);
    const double compute_bare = median(bare_to_return, "bench_compute.elf", 0, runs);
    std::printf("%-22s %6.1f M instructions per host second (%.1f M instructions in %.3f s); "
                "bare emulator, no hook, %.3f s; ratio %.2f\n",
                "compute (CRC, sort)", static_cast<double>(counted.instructions) / compute / 1e6,
                static_cast<double>(counted.instructions) / 1e6, compute, compute_bare,
                compute / compute_bare);
    // The time base loops: host seconds per virtual second (frames of 16,683 us).
    const u64 tb_frames = 60;
    const double virtual_seconds = static_cast<double>(tb_frames) * 16683e-6;
    const double one = median(seconds, "bench_tb1.elf", tb_frames, runs) / virtual_seconds;
    const double many = median(seconds, "bench_tb1000.elf", tb_frames, runs) / virtual_seconds;
    std::printf("%-22s %6.3f host s per virtual s at 1 site, %.3f at 1,000 sites; ratio %.2f\n",
                "time base reads", one, many, many / one);
    const u64 frames = 600;
    const double t = median(seconds, "mem1.elf", frames, runs);
    std::printf("%-22s %6.0f frames per host second (%llu frames in %.3f s; real time is 59.94)\n",
                "running sample (MEM1)", static_cast<double>(frames) / t,
                static_cast<unsigned long long>(frames), t);
}
