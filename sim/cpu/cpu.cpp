#include "sim/cpu/cpu.h"

#include "platform/memory.h"
#include "sim/cpu/registers.h"
#include "sim/fault.h"
#include "sim/machine.h"

#include <unicorn/unicorn.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace sim::cpu {

namespace {

// Machine state bits: floating point available; instruction and data address translation.
constexpr u32 kMsrFp = 0x2000;
constexpr u32 kMsrTranslation = 0x0030;
// The register windows: the legacy hardware registers from 0xCC000000, Hollywood's from
// 0xCD000000. Accesses elsewhere in them that no register answers are faults all the same.
constexpr u32 kLegacyRegisters = 0xCC000000;
constexpr u32 kLegacySize = 0x10000;
constexpr u32 kHollywoodRegisters = 0xCD000000;
constexpr u32 kHollywoodSize = 0x1000;
// Translated code is dropped a page at a time when the other view of its memory is written.
constexpr u32 kPageShift = 12;
constexpr u32 kPages = (0x14000000 >> kPageShift); // physical MEM1 and MEM2, and the gap

// The emulator's exception numbers, as the processor's exceptions are named.
const char* exception_name(u32 intno) {
    switch (intno) {
    case 1:
        return "machine check";
    case 2:
        return "data storage";
    case 3:
        return "instruction storage";
    case 5:
        return "alignment";
    case 6:
        return "program (illegal or privileged instruction, trap)";
    case 7:
        return "floating-point unavailable";
    case 8:
        return "system call";
    case 10:
        return "decrementer";
    default:
        return nullptr;
    }
}

std::string hex(u32 v) {
    char s[12];
    std::snprintf(s, sizeof s, "0x%08X", v);
    return s;
}

class Processor {
  public:
    Processor(Machine& m, u64 budget);
    ~Processor() { uc_close(uc_); }
    Processor(const Processor&) = delete;
    Processor& operator=(const Processor&) = delete;

    void run(u32 entry);

  private:
    static void on_block(uc_engine* uc, u64 address, u32 size, void* self);
    static void on_write(uc_engine* uc, uc_mem_type type, u64 address, int size, s64 value,
                         void* self);
    static bool on_unmapped(uc_engine* uc, uc_mem_type type, u64 address, int size, s64 value,
                            void* self);
    static void on_interrupt(uc_engine* uc, u32 intno, void* self);
    template <u32 Base> static u64 mmio_read(uc_engine* uc, u64 offset, unsigned size, void* self);
    template <u32 Base>
    static void mmio_write(uc_engine* uc, u64 offset, unsigned size, u64 value, void* self);

    void check(uc_err err, const char* what) const;
    u32 pc() const;
    // The instruction word at addr, as text; "unreadable" outside RAM.
    std::string instruction_at(u32 addr) const;
    // Stops the run with a machine fault; the first one stands.
    void fault(const std::string& what, u32 address);
    // Drops the translations of code pages written through their other view since the last
    // stop.
    void drop_stale_code();
    u64 frame_budget() const;

    Machine& m_;
    u64 budget_;
    uc_engine* uc_ = nullptr;
    Registers registers_;
    u64 cycles_ = 0;       // of the current frame
    u64 frame_cycles_ = 1; // the current frame's budget
    u64 instructions_ = 0; // since the start
    // Per view (cached, uncached), the pages that code has been translated from.
    std::vector<bool> code_[2];
    std::vector<u32> stale_; // addresses of pages to drop
    std::optional<MachineFault> fault_;
};

Processor::Processor(Machine& m, u64 budget) : m_(m), budget_(budget), registers_(m) {
    check(uc_open(UC_ARCH_PPC, static_cast<uc_mode>(UC_MODE_PPC32 | UC_MODE_BIG_ENDIAN), &uc_),
          "open the emulator");
    check(uc_ctl_set_cpu_model(uc_, UC_CPU_PPC32_750CL_V2_0), "select the 750CL");
    // Each bank's one store, seen through the cached and the uncached segment.
    struct Bank {
        u32 phys;
        u32 size;
    };
    for (const Bank b :
         {Bank{Memory::kMem1Phys, Memory::kMem1Size}, Bank{Memory::kMem2Phys, Memory::kMem2Size}}) {
        u8* store = *m.memory().phys(b.phys, b.size);
        for (const u32 segment : {CACHED_SEGMENT, UNCACHED_SEGMENT}) {
            check(uc_mem_map_ptr(uc_, segment | b.phys, b.size, UC_PROT_ALL, store), "map RAM");
        }
    }
    check(uc_mmio_map(uc_, kLegacyRegisters, kLegacySize, mmio_read<kLegacyRegisters>, this,
                      mmio_write<kLegacyRegisters>, this),
          "map the hardware registers");
    check(uc_mmio_map(uc_, kHollywoodRegisters, kHollywoodSize, mmio_read<kHollywoodRegisters>,
                      this, mmio_write<kHollywoodRegisters>, this),
          "map the hardware registers");
    code_[0].resize(kPages);
    code_[1].resize(kPages);
    uc_hook hook;
    check(uc_hook_add(uc_, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(on_block), this, 1, 0),
          "hook blocks");
    check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(on_write), this,
                      CACHED_SEGMENT, 0xDFFFFFFF),
          "hook writes");
    check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void*>(on_unmapped), this,
                      1, 0),
          "hook unmapped accesses");
    check(uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(on_interrupt), this, 1, 0),
          "hook exceptions");
}

void Processor::check(uc_err err, const char* what) const {
    if (err != UC_ERR_OK) {
        throw std::runtime_error(std::string("cannot ") + what + ": " + uc_strerror(err));
    }
}

u32 Processor::pc() const {
    u64 pc = 0;
    uc_reg_read(uc_, UC_PPC_REG_PC, &pc);
    return static_cast<u32>(pc);
}

std::string Processor::instruction_at(u32 addr) const {
    if (!ram_physical(addr, 4)) {
        return "unreadable";
    }
    return hex(load_be32(m_.memory().cpu(addr, 4)));
}

void Processor::fault(const std::string& what, u32 address) {
    if (!fault_) {
        fault_.emplace(what, address);
    }
    uc_emu_stop(uc_);
}

void Processor::on_block(uc_engine* uc, u64 address, u32 size, void* self) {
    auto& p = *static_cast<Processor*>(self);
    p.instructions_ += size / 4;
    p.cycles_ += size / 4;
    const u32 addr = static_cast<u32>(address);
    const u32 view = (addr & UNCACHED_OFFSET) != 0 ? 1 : 0;
    const u32 phys = addr & PHYSICAL_MASK;
    p.code_[view][phys >> kPageShift] = true;
    p.code_[view][(phys + size - 1) >> kPageShift] = true;
    if (p.cycles_ >= p.frame_cycles_) {
        uc_emu_stop(uc);
    }
}

void Processor::on_write(uc_engine* uc, uc_mem_type, u64 address, int size, s64, void* self) {
    auto& p = *static_cast<Processor*>(self);
    const u32 addr = static_cast<u32>(address);
    const auto phys = ram_physical(addr, static_cast<u32>(size));
    if (!phys) {
        return;
    }
    // Code translated from the other view of this page would run stale: drop it before the
    // next instruction. Writes through the same view the emulator tracks itself.
    const u32 other = (addr & UNCACHED_OFFSET) != 0 ? 0 : 1;
    for (u32 page = *phys >> kPageShift; page <= (*phys + size - 1) >> kPageShift; ++page) {
        if (p.code_[other][page]) {
            p.code_[other][page] = false;
            p.stale_.push_back((other != 0 ? UNCACHED_SEGMENT : CACHED_SEGMENT) |
                               page << kPageShift);
            uc_emu_stop(uc);
        }
    }
}

bool Processor::on_unmapped(uc_engine*, uc_mem_type type, u64 address, int size, s64, void* self) {
    auto& p = *static_cast<Processor*>(self);
    const u32 addr = static_cast<u32>(address);
    const char* access = type == UC_MEM_FETCH_UNMAPPED   ? "instruction fetch from"
                         : type == UC_MEM_WRITE_UNMAPPED ? "store to"
                                                         : "load from";
    const u32 pc = p.pc();
    std::string what = std::string(access) + " " + hex(addr) + " (" + std::to_string(size) +
                       " bytes), outside RAM and the hardware registers";
    if (type != UC_MEM_FETCH_UNMAPPED) {
        what += ", by the instruction " + p.instruction_at(pc) + " at " + hex(pc);
    }
    p.fault(what, addr);
    return false;
}

void Processor::on_interrupt(uc_engine*, u32 intno, void* self) {
    auto& p = *static_cast<Processor*>(self);
    // A system call's saved address is the instruction after it; the others' the one at fault.
    const u32 pc = intno == 8 ? p.pc() - 4 : p.pc();
    const char* name = exception_name(intno);
    p.fault(std::string(name != nullptr ? name : "unknown") + " exception (" +
                std::to_string(intno) + ") at " + hex(pc) + ", instruction " +
                p.instruction_at(pc) + "; the closed vectors cannot handle it",
            pc);
}

template <u32 Base> u64 Processor::mmio_read(uc_engine*, u64 offset, unsigned size, void* self) {
    auto& p = *static_cast<Processor*>(self);
    const u32 addr = Base + static_cast<u32>(offset);
    p.cycles_ += kRegisterCycles;
    p.registers_.at_cycle(p.cycles_, p.frame_cycles_);
    if (const auto value = p.registers_.read(addr, size)) {
        return *value;
    }
    const u32 pc = p.pc();
    p.fault("load of " + std::to_string(size) + " bytes from " + hex(addr) +
                ", where no hardware register answers, in the code at " + hex(pc),
            addr);
    return 0;
}

template <u32 Base>
void Processor::mmio_write(uc_engine*, u64 offset, unsigned size, u64 value, void* self) {
    auto& p = *static_cast<Processor*>(self);
    const u32 addr = Base + static_cast<u32>(offset);
    p.cycles_ += kRegisterCycles;
    p.registers_.at_cycle(p.cycles_, p.frame_cycles_);
    if (!p.registers_.write(addr, size, static_cast<u32>(value))) {
        const u32 pc = p.pc();
        p.fault("store of " + std::to_string(size) + " bytes to " + hex(addr) +
                    ", where no hardware register takes it, in the code at " + hex(pc),
                addr);
    }
}

void Processor::drop_stale_code() {
    for (const u32 page : stale_) {
        uc_ctl_remove_cache(uc_, page, page + (1u << kPageShift));
    }
    stale_.clear();
}

u64 Processor::frame_budget() const {
    return budget_ != 0 ? budget_ : frame_cycles(m_.video().frame_us(m_.clock().frame()));
}

void Processor::run(u32 entry) {
    u32 msr = (m_.msr & ~kMsrTranslation) | kMsrFp;
    u32 sp = kStackPointer;
    u32 lr = kReturnAddress;
    check(uc_reg_write(uc_, UC_PPC_REG_MSR, &msr), "set the machine state");
    check(uc_reg_write(uc_, UC_PPC_REG_1, &sp), "set the stack pointer");
    check(uc_reg_write(uc_, UC_PPC_REG_LR, &lr), "set the link register");
    m_.trace().add({{"ev", "cpu"}, {"op", "start"}, {"entry", entry}, {"msr", m_.msr}});
    u32 at = entry;
    while (true) {
        frame_cycles_ = frame_budget();
        while (cycles_ < frame_cycles_) {
            const uc_err err = uc_emu_start(uc_, at, kReturnAddress, 0, 0);
            at = pc();
            if (fault_) {
                m_.trace().add({{"ev", "cpu"}, {"op", "fault"}, {"what", fault_->what()}});
                throw *fault_;
            }
            if (err != UC_ERR_OK) {
                throw MachineFault(std::string(uc_strerror(err)) + " at " + hex(at) +
                                       ", instruction " + instruction_at(at),
                                   at);
            }
            if (at == kReturnAddress) {
                m_.trace().add({{"ev", "cpu"}, {"op", "return"}, {"instructions", instructions_}});
                return;
            }
            drop_stale_code();
        }
        // The frame's cycles are spent: the retrace, and what the last block ran over counts
        // towards the next frame.
        cycles_ -= frame_cycles_;
        m_.retrace();
    }
}

} // namespace

void run(Machine& m, u32 entry, u64 budget) {
    Processor(m, budget).run(entry);
}

} // namespace sim::cpu
