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
    case 96:
        return "illegal instruction";
    default:
        return nullptr;
    }
}

// Whether the instruction word moves the timebase or the decrementer to or from a register
// (mftb, mfspr or mtspr of TBL, TBU, DEC): the emulator cannot run those.
bool uses_timer(u32 word) {
    const u32 op = word & 0xFC0007FE;
    if (op != 0x7C0002A6 && op != 0x7C0003A6 && op != 0x7C0002E6) {
        return false;
    }
    const u32 spr = (word >> 16 & 0x1F) | (word >> 6 & 0x3E0);
    return spr == 22 || spr == 268 || spr == 269 || spr == 284 || spr == 285;
}

// The instructions of a block the emulator translates at most, for the search of a fault's
// instruction.
constexpr u32 kBlockMax = 512 * 4;

// The bytes a load or store instruction reaches from its effective address, and whether that
// address is register + register (indexed) or register + displacement.
struct Access {
    u32 bytes;
    bool indexed;
};

std::optional<Access> access_of(u32 word) {
    const u32 op = word >> 26;
    if (op == 46 || op == 47) { // lmw, stmw
        return Access{4 * (32 - (word >> 21 & 31)), false};
    }
    if (op >= 32 && op <= 55) { // lwz ... stfdu
        return Access{8, false};
    }
    if (op != 31) {
        return std::nullopt;
    }
    // Indexed loads and stores, by extended opcode.
    static constexpr u32 kIndexed[] = {20,  23,  55,  87,  119, 150, 151, 183, 215, 247,
                                       279, 311, 343, 375, 407, 439, 534, 535, 567, 599,
                                       631, 662, 663, 695, 727, 759, 790, 918, 983, 1014};
    const u32 xo = word >> 1 & 0x3FF;
    for (const u32 x : kIndexed) {
        if (x == xo) {
            return Access{32, true};
        }
    }
    return std::nullopt;
}

// Whether the instruction word ends a block: a branch, a system call, a return from an
// exception.
bool ends_block(u32 word) {
    const u32 op = word >> 26;
    return op == 16 || op == 17 || op == 18 || op == 19;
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
    u32 gpr(u32 n) const;
    // The instruction that made an access of addr, as the end of a fault report: the emulator
    // keeps the address of the block only, so the block's loads and stores are matched
    // against addr with the registers as the access found them.
    std::string culprit(u32 addr) const;
    // Stops the run with a machine fault; the first one stands.
    void fault(const std::string& what, u32 address);
    // Drops the translations of code pages written through the uncached view since the last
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
    // The physical pages that code has been translated from, through either view.
    std::vector<bool> code_;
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
        // The cached view first: the emulator files the code it translates from either view
        // under the first mapping of its store, and tracks writes through that one itself.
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
    code_.resize(kPages);
    uc_hook hook;
    check(uc_hook_add(uc_, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(on_block), this, 1, 0),
          "hook blocks");
    check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(on_write), this,
                      UNCACHED_SEGMENT, 0xDFFFFFFF),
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

u32 Processor::gpr(u32 n) const {
    u32 v = 0;
    uc_reg_read(uc_, UC_PPC_REG_0 + static_cast<int>(n), &v);
    return v;
}

std::string Processor::culprit(u32 addr) const {
    const u32 block = pc();
    for (u32 at = block; at - block < kBlockMax && ram_physical(at, 4); at += 4) {
        const u32 word = load_be32(m_.memory().cpu(at, 4));
        if (const auto span = access_of(word)) {
            const u32 ra = word >> 16 & 31;
            const u32 offset = span->indexed ? gpr(word >> 11 & 31)
                                             : static_cast<u32>(static_cast<s16>(word & 0xFFFF));
            const u32 ea = (ra == 0 ? 0 : gpr(ra)) + offset;
            if (addr - ea < span->bytes) {
                return ", by the instruction " + hex(word) + " at " + hex(at);
            }
        }
        if (ends_block(word)) {
            break;
        }
    }
    return ", in the block of code at " + hex(block);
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
    const u32 phys = addr & PHYSICAL_MASK;
    // The block has not run yet: one the emulator cannot run stops here, before it does.
    if (const auto code = p.m_.memory().phys(phys, size)) {
        for (u32 i = 0; i < size; i += 4) {
            if (uses_timer(load_be32(*code + i))) {
                p.fault("the instruction " + hex(load_be32(*code + i)) + " at " + hex(addr + i) +
                            " reads or sets the timebase or the decrementer, which the emulated "
                            "processor does not have",
                        addr + i);
                return;
            }
        }
    }
    p.code_[phys >> kPageShift] = true;
    p.code_[(phys + size - 1) >> kPageShift] = true;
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
    // A write through the uncached view escapes the emulator's own tracking: code translated
    // from this page would run stale. It is dropped before the next instruction.
    for (u32 page = *phys >> kPageShift; page <= (*phys + size - 1) >> kPageShift; ++page) {
        if (p.code_[page]) {
            p.code_[page] = false;
            p.stale_.push_back(CACHED_SEGMENT | page << kPageShift);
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
    std::string what = std::string(access) + " " + hex(addr) + " (" + std::to_string(size) +
                       " bytes), outside RAM and the hardware registers";
    if (type != UC_MEM_FETCH_UNMAPPED) {
        what += p.culprit(addr);
    }
    p.fault(what, addr);
    return false;
}

void Processor::on_interrupt(uc_engine*, u32 intno, void* self) {
    auto& p = *static_cast<Processor*>(self);
    // The emulator has stepped over the instruction that raised the exception.
    const u32 pc = p.pc() - 4;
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
    p.fault("load of " + std::to_string(size) + " bytes from " + hex(addr) +
                ", where no hardware register answers" + p.culprit(addr),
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
        p.fault("store of " + std::to_string(size) + " bytes to " + hex(addr) +
                    ", where no hardware register takes it" + p.culprit(addr),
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
