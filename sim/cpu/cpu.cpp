#include "sim/cpu/cpu.h"

#include "host/numbers.h"
#include "platform/memory.h"
#include "platform/powerpc.h"
#include "platform/processor.h"
#include "sim/cpu/data_cache.h"
#include "sim/fault.h"
#include "sim/hardware/registers.h"
#include "sim/machine.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace sim::cpu {

namespace {

// Instruction and data address translation, the machine state bits the processor here keeps.
constexpr u32 kMsrTranslation = MSR_IR | MSR_DR;
// The register windows: the legacy hardware registers from 0xCC000000, Hollywood's from
// 0xCD000000. Accesses elsewhere in them that no register answers are faults all the same.
constexpr u32 kLegacyRegisters = 0xCC000000;
constexpr u32 kLegacySize = 0x10000;
constexpr u32 kHollywoodRegisters = 0xCD000000;
constexpr u32 kHollywoodSize = 0x8000;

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

// The special-purpose registers the processor here keeps itself: the decrementer, the two
// registers an exception saves the program's address and state in, the time base read (TBL,
// TBU) and written (TBL, TBU, supervisor only).
constexpr u32 kSprDec = 22;
constexpr u32 kSprSrr0 = 26;
constexpr u32 kSprSrr1 = 27;
constexpr u32 kSprTbl = 268;
constexpr u32 kSprTbu = 269;
constexpr u32 kSprTblWrite = 284;
constexpr u32 kSprTbuWrite = 285;
// The block address translation registers, upper and lower words in pairs: IBAT0-3 and DBAT0-3,
// then the 750CL's IBAT4-7 and DBAT4-7.
constexpr u32 kSprBats = 528;
constexpr u32 kSprBatsMore = 560;
constexpr u32 kBatSprs = 16;
// Instruction words, under the mask of their operands.
constexpr u32 kOperandMask = 0xFC0007FE;
constexpr u32 kMfspr = 0x7C0002A6;
constexpr u32 kMtspr = 0x7C0003A6;
constexpr u32 kMftb = 0x7C0002E6;
constexpr u32 kMfmsr = 0x7C0000A6;
constexpr u32 kMtmsr = 0x7C000124;
// The cache instructions the processor here carries out on its data cache: write a line back
// (dcbst), write it back and drop it (dcbf), drop it (dcbi), drop the instruction cache's copy
// (icbi).
constexpr u32 kDcbst = 0x7C00006C;
constexpr u32 kDcbf = 0x7C0000AC;
constexpr u32 kDcbi = 0x7C0003AC;
constexpr u32 kIcbi = 0x7C0007AC;

u32 spr_of(u32 word) {
    return (word >> 16 & 0x1F) | (word >> 6 & 0x3E0);
}

bool bat_spr(u32 spr) {
    return spr - kSprBats < kBatSprs || spr - kSprBatsMore < kBatSprs;
}

bool cache_instruction(u32 word) {
    const u32 op = word & kOperandMask;
    return op == kDcbst || op == kDcbf || op == kDcbi || op == kIcbi;
}

// Whether the instruction word stores what the emulator stores without telling a hook of it: a
// multiple or string store, a zeroed line (stmw, stswi, stswx, dcbz).
bool untold_store(u32 word) {
    constexpr u32 kStmw = 47;
    constexpr u32 kStswi = 0x7C0005AA;
    constexpr u32 kStswx = 0x7C00052A;
    constexpr u32 kDcbz = 0x7C0007EC;
    const u32 op = word & kOperandMask;
    return word >> 26 == kStmw || op == kStswi || op == kStswx || op == kDcbz;
}

// Whether the processor here runs the instruction word itself: the moves of the time base,
// the decrementer and the exception's save registers (mftb, mfspr, mtspr; the emulator cannot
// run the timer's, and does not take exceptions), the writes of the BATs, the moves of the
// machine state (mfmsr, mtmsr: the emulator runs untranslated, the program sees and sets
// translation as the console has it; mtmsr may turn external interrupts on, and an exception
// that waited for them is taken), and rfi. The cache instructions are carried out on the data
// cache before the emulator runs them (as the loads the emulator takes them for).
bool watched(u32 word) {
    const u32 op = word & kOperandMask;
    if (op == kMfspr || op == kMtspr || op == kMftb) {
        const u32 spr = spr_of(word);
        return spr == kSprDec || spr == kSprSrr0 || spr == kSprSrr1 || spr == kSprTbl ||
               spr == kSprTbu || spr == kSprTblWrite || spr == kSprTbuWrite ||
               (op == kMtspr && bat_spr(spr));
    }
    return op == kMfmsr || op == kMtmsr || word == INSN_RFI || cache_instruction(word);
}

// Whether a BAT pair (upper, lower word) that is valid in supervisor mode maps as the console's
// memory map does, the map the processor here carries out: the cached segments 0x80000000 and
// 0x90000000 and the uncached 0xC0000000 and 0xD0000000 onto the physical addresses below them
// (cache-inhibited in the uncached ones only). An invalid pair maps nothing and is sound.
bool bat_sound(u32 upper, u32 lower) {
    constexpr u32 kValidSupervisor = 0x2;
    constexpr u32 kCacheInhibited = 0x20; // WIMG's I bit
    if ((upper & kValidSupervisor) == 0) {
        return true;
    }
    const u32 length = ((upper >> 2 & 0x7FF) + 1) << 17; // 128 KiB blocks
    const u32 effective = upper & 0xFFFE0000;
    const u32 physical = lower & 0xFFFE0000;
    const u32 segment = effective & 0xE0000000;
    const bool uncached = segment == 0xC0000000;
    return (segment == 0x80000000 || uncached) &&
           (effective + length - 1) >> 29 == effective >> 29 &&
           physical == (effective & 0x1FFFFFFF) && ((lower & kCacheInhibited) != 0) == uncached;
}

// The word put in the cached view in place of each watched instruction there: a branch to the
// next instruction (b +4). The emulator's translation of the code ends there and goes on,
// chained, to the next block, at whose start (on_block) the processor carries out the
// instruction the word stands for, whatever the number of such sites. (An instruction hook per
// site would cost each hooked instruction a walk of every site's hook; an exception, a way out
// of the emulator's translated code and a look-up of the next block.)
constexpr u32 kTrap = 0x48000004;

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

// A store instruction: the bytes it stores at its effective address and the word it puts on the
// bus for them (sub_word_store()).
struct Store {
    u32 ea;
    u32 bytes;
    u32 word;
};

u32 swap16(u32 v) {
    return (v & 0xFFFF0000) | (v & 0xFF) << 8 | (v >> 8 & 0xFF);
}

// The integer store of the instruction word, with rs and ra_or_0 its registers' values (rA's
// 0 for register 0 where the form reads it so) and rb rB's: the word is the source register as
// the interpreter of the console's emulator hands it to the bus, the reversed forms swapped.
// nullopt for other instructions.
std::optional<Store> integer_store(u32 word, u32 rs, u32 ra_or_0, u32 rb) {
    const u32 op = word >> 26;
    const u32 d = static_cast<u32>(static_cast<s16>(word & 0xFFFF));
    switch (op) {
    case 38: // stb
    case 39: // stbu
        return Store{ra_or_0 + d, 1, rs};
    case 44: // sth
    case 45: // sthu
        return Store{ra_or_0 + d, 2, rs};
    case 36: // stw
    case 37: // stwu
        return Store{ra_or_0 + d, 4, rs};
    case 31:
        break;
    default:
        return std::nullopt;
    }
    const u32 ea = ra_or_0 + rb;
    switch (word >> 1 & 0x3FF) {
    case 215: // stbx
    case 247: // stbux
        return Store{ea, 1, rs};
    case 407: // sthx
    case 439: // sthux
        return Store{ea, 2, rs};
    case 151: // stwx
    case 183: // stwux
        return Store{ea, 4, rs};
    case 918: // sthbrx
        return Store{ea, 2, swap16(rs)};
    case 662: // stwbrx
        return Store{ea, 4, __builtin_bswap32(rs)};
    default:
        return std::nullopt;
    }
}

// What the console's bus makes of an uncached store that is not a whole aligned word (a byte,
// a half-word, a word across a word boundary), as the interpreter of the console's emulator
// does it after a hardware test, and as measured there: it writes the whole aligned 8 bytes
// around the store (each 8 bytes it touches, when it crosses an 8-byte boundary), each of their
// words the stored word rotated right by (addr % 4 + size) bytes, so that the stored bytes land
// in their places and the others get the rest of the register. A store other than the integer
// ones (a floating-point word across a word boundary) puts its bytes alone on the bus, the word
// zero above them. Cached stores, and aligned uncached words, double words and multiple words,
// are exact; so are string stores (stswi, stswx), which the emulator carries out without
// telling of their bytes.
constexpr bool sub_word_store(u32 addr, u32 size) {
    return size < 4 || (size == 4 && addr % 4 != 0);
}
constexpr u32 bus_rotated(u32 addr, u32 size, u32 word) {
    const u32 by = (addr % 4 + size) % 4 * 8;
    return by == 0 ? word : word >> by | word << (32 - by);
}

// A word as the trace and the machine faults show it: 0x and eight digits.
std::string hex(u32 v) {
    return host::hex(v, 8);
}

class Processor {
  public:
    Processor(Machine& m, const Start& start, u64 budget);
    // The run is over: the host sees memory as the program left it.
    ~Processor() {
        for (const auto& [addr, word] : traps_) {
            untrap(addr, word);
        }
        cache_.write_back_all();
        uc_close(uc_);
    }
    Processor(const Processor&) = delete;
    Processor& operator=(const Processor&) = delete;

    void run();

  private:
    static void on_block(uc_engine* uc, u64 address, u32 size, void* self);
    static void on_watched(uc_engine* uc, u64 address, u32 size, void* self);
    static void on_watched_call(uc_engine* uc, u64 address, u32 size, void* self);
    static bool on_unmapped(uc_engine* uc, uc_mem_type type, u64 address, int size, s64 value,
                            void* self);
    static void on_interrupt(uc_engine* uc, u32 intno, void* self);
    static bool on_uncached_store(uc_engine* uc, uc_mem_type type, u64 address, int size, s64 value,
                                  void* self);
    template <u32 Base> static u64 mmio_read(uc_engine* uc, u64 offset, unsigned size, void* self);
    template <u32 Base>
    static void mmio_write(uc_engine* uc, u64 offset, unsigned size, u64 value, void* self);

    void check(uc_err err, const char* what) const;
    u32 pc() const;
    u32 reg(int id) const;
    void set_reg(int id, u32 value);
    // The instruction word at addr, as text; "unreadable" outside RAM.
    std::string instruction_at(u32 addr) const;
    // The instruction word at addr, whose bytes as the processor sees them are at seen: the
    // watched instruction where the cached view holds its trap.
    u32 word_at(u32 addr, const u8* seen) const {
        const u32 word = load_be32(seen);
        if (word == kTrap) {
            if (const auto t = traps_.find(addr); t != traps_.end()) {
                return t->second;
            }
        }
        return word;
    }
    // Whether the watched instruction at addr is trapped (cached view) or hooked (the uncached
    // view, and the word before the return address).
    bool armed(u32 addr) const { return traps_.contains(addr) || hooked_.contains(addr); }
    // The cached view's word at a trapped addr goes back to word, the watched instruction
    // (unless the program has stored another there), and its translations are dropped.
    void untrap(u32 addr, u32 word);
    // Untraps the trapped words of a line, by physical address, before a cache instruction
    // moves it between the cached view and memory. The blocks there are checked again, and
    // trapped again, when they next run.
    void untrap_line(u32 line);
    // The instruction that made an access of addr, as the end of a fault report: the emulator
    // tells the start of the block only, so the block's loads and stores are matched against
    // addr with the registers as the access found them.
    std::string culprit(u32 addr) const;
    // Stops the run with a machine fault; the first one stands.
    void fault(const std::string& what, u32 address);
    // The word an uncached store of size bytes at addr that is not a whole aligned word puts
    // on the bus (sub_word_store()), found among the block's stores by its address and the
    // bytes it stores (value), from the last one found on; value itself for a store not found.
    u32 bus_word(u32 addr, u32 size, u32 value);

    // Whether the block about to run may: its watched instructions are hooked. If not, the run
    // stops before it, to hook them. Code run through the cached view must be in memory as it
    // is there, since the instruction fetch reads memory: where it is not (stores not written
    // back, or memory changed under lines the instruction cache was not told of), the run
    // stops with a machine fault. A block found ready is only compared with memory again,
    // not searched, until a cache instruction changes code (the table of checked blocks).
    bool block_ready(u32 addr, u32 size) {
        const Checked& c = checked_[addr / 4 % kCheckedBlocks];
        if (c.addr == addr && c.size == size && c.stamp == code_stamp_ &&
            same_code(c.code, c.fetched, c.same) &&
            (c.same == size ||
             (load_be32(c.code + c.same) == kTrap && load_be32(c.fetched + c.same) == c.trapped))) {
            if (c.untold) {
                cache_.changed();
            }
            return true;
        }
        return check_block(addr, size);
    }
    // A trusted block: its size and address, the data cache's generation when it was last found
    // as it was trusted.
    struct Trusted {
        u64 block = 0;
        u64 generation = 0;
        u32 size = 0;
        u32 stamp = 0; // the count of code changes at the search
        u32 first = 0; // the physical addresses of its first and last words
        u32 last = 0;
        const u8* code = nullptr;    // its words as the processor runs them
        const u8* fetched = nullptr; // and in memory
    };
    // A block found ready whose code is the same in both views, stores nothing the emulator
    // does not tell of and lies on guarded pages: it runs again with its count alone (the
    // table of trusted blocks) until the generation changes.
    void trust(u32 addr, u32 size);
    // A trusted block after the generation changed: trusted again, at this generation, where
    // its search still stands, its pages are still guarded and memory still holds its code.
    bool trusted_still(Trusted& t) {
        if (!searched_and_guarded(t) || !same_code(t.code, t.fetched, t.size)) {
            return false;
        }
        t.generation = cache_.generation();
        return true;
    }
    // Whether no code changed since the trusted block's search, and its pages are still
    // guarded.
    bool searched_and_guarded(const Trusted& t) const {
        return t.stamp == code_stamp_ && cache_.guarded(t.first) && cache_.guarded(t.last);
    }
    // Whether the size bytes (a multiple of 4) at code and fetched are the same.
    static bool same_code(const u8* code, const u8* fetched, u32 size) {
        u32 i = 0;
        for (; i + 8 <= size; i += 8) {
            u64 a;
            u64 b;
            std::memcpy(&a, code + i, 8);
            std::memcpy(&b, fetched + i, 8);
            if (a != b) {
                return false;
            }
        }
        return i == size || std::memcmp(code + i, fetched + i, 4) == 0;
    }
    // The words of the block: compared with memory and searched for watched instructions.
    bool check_block(u32 addr, u32 size);
    // A cache instruction changed a line, or told the processor that code changed (icbi): the
    // blocks are checked again when they next run, once each.
    void code_changed() {
        ++code_stamp_;
        cache_.changed();
    }
    // Stops the run before the block at addr, to go on there, taking back the count of the
    // uncounted bytes of a block that will run then. (The emulator keeps the address of a block
    // it stops at only where no instruction is hooked.)
    void stop_before(u32 addr, u32 uncounted);
    // What on_block does for a block that is not simply run again as it was found ready.
    [[gnu::noinline]] void begin_block(u32 addr, u32 size);
    // Traps or hooks what block_ready() asked for, while the emulator is stopped.
    void prepare();
    // The exception the emulator would raise for the instruction at addr, as a machine fault:
    // the closed vectors cannot handle it.
    void exception_fault(u32 intno, u32 addr);
    // Carries out the watched instruction trapped at site, whose block ran to its end, at the
    // start of the block after it: false where the program does not go on with that block (a
    // fault, rfi, a cache instruction, which may have changed the code), the emulator then going
    // on where the instruction says.
    bool carry_out(u32 site);
    // The program goes on at next after the emulated instruction at addr: the rest of its block
    // runs as a block of its own, and counts again there.
    void go_on(u32 addr, u32 next);

    // Virtual time: the machine's clock at the frame's start, then the cycles the frame has
    // spent, scaled to the frame's length when a budget sets its cycles.
    u64 now_cycles() const;
    // The virtual time of the access under way, in microseconds, within the frame.
    u64 now_us() const {
        return std::min(now_cycles(), frame_start_ + frame_length_) / kCyclesPerUs;
    }
    u64 ticks() const { return now_cycles() / kCyclesPerTick; }
    // The cycle of the current frame at which virtual cycle at comes (the frame's end at the
    // latest).
    u64 cycle_of(u64 at) const;
    u64 cycle_of_tick(u64 tick) const { return cycle_of(tick * kCyclesPerTick); }
    // A register read was a wait (Registers::take_wait): the cycles up to the next event
    // pass at once, the next event being a device's, the processor's own (the decrementer,
    // an interrupt) or the frame's end, and a millisecond at most, so that what the program
    // checks by the time base between two looks at the register is not passed by far.
    void skip_wait();
    // The cycle of the frame at which the machine's next device event or interrupt comes (the
    // frame's end at the latest).
    u64 next_device_event() const;
    // A time base read: past kSpinReads of them with no register access between, the program
    // waits for the time itself (a spin on the time base), and each read lets an eighth of a
    // microsecond pass at once (up to the next event the processor keeps), so that such a wait
    // costs the host a loop or two a microsecond instead of a hundred.
    void spin_wait();
    // Whether an exception waits for EE: the decrementer's, or the external interrupt while a
    // source asks for it (the registers are brought to the access's time first).
    bool waiting();
    // The registers' view of the time: the beam's cycle and the I/O processor's time.
    void sync_registers();
    // When on_block must next look at the decrementer, the interrupt sources (the next display
    // interrupt's line, the machine's next device event or interrupt) and the frame's end.
    void schedule();
    // The frame's end, the decrementer passing zero, and the exceptions once EE allows them, at
    // the start of the block at addr (which has not run). Returns where the run goes on;
    // stopped says whether it stops there.
    u32 on_event(u32 addr, u32 size, bool& stopped);
    // Takes the exception at vector offset for the block at addr and returns the vector, or
    // faults when the vector holds no handler.
    u32 take_exception(u32 offset, const char* name, u32 addr, u32 msr);
    // Runs the watched instruction word at addr: where the program goes on; nullopt after a
    // fault.
    std::optional<u32> emulate(u32 word, u32 addr);
    // The effective address of the indexed instruction word (rA|0 + rB).
    u32 indexed_ea(u32 word) const;
    // Carries out the cache instruction word on the data cache, before the emulator runs it,
    // and drops the translations made from what it changed.
    void cache_operation(u32 word);
    void write_decrementer(u32 value);
    // The machine state value that mtmsr or rfi (word, at addr) sets: its translation bits
    // become the program's. Turning translation off, which would make the program's addresses
    // physical from there on, is a machine fault that names it (false): the processor here runs
    // translated code only, and exception handlers at the vectors.
    bool set_translation(u32 value, u32 word, u32 addr);

    static constexpr u64 kCyclesPerTick = 12; // the time base: a quarter of the bus clock
    static constexpr u64 kCyclesPerUs = kClockHz / 1'000'000;
    // Blocks between two looks at the host's clock, and the host time after which the front
    // ends are polled while a frame is under way.
    static constexpr u32 kPollBlocks = 1u << 14;
    static constexpr auto kPollInterval = std::chrono::milliseconds(15);

    Machine& m_;
    Start start_;
    u64 budget_;
    DataCache cache_;
    uc_engine* uc_ = nullptr;
    Registers registers_;
    u64 cycles_ = 0;       // of the current frame
    u64 frame_cycles_ = 1; // the current frame's budget
    u64 instructions_ = 0; // since the start
    const bool count_stores_ = std::getenv("PELLOWIN_COUNT_STORES") != nullptr;
    u64 stores_ = 0;       // since the start, when counted
    u64 frame_start_ = 0;  // virtual cycles at the frame's start
    u64 frame_length_ = 1; // virtual cycles of the frame
    u64 event_at_ = 0;     // the cycle of the frame at which on_block calls on_event
    // The block under way, from on_block: an emulated instruction in it ends it early, and a
    // fault's report searches it for the access.
    u32 block_start_ = 0;
    u32 block_end_ = 0;
    // The bytes of an unaligned uncached store that the emulator tells of again, one by one:
    // how many, and the next one's address.
    u32 split_left_ = 0;
    u32 split_next_ = 0;
    // The block bus_word() last looked in, and where in it to look first.
    u32 store_block_ = 0;
    u32 store_next_ = 0;
    // The time base: virtual ticks plus this offset (what the program wrote).
    u64 tb_offset_ = 0;
    // The decrementer: the value written and the tick of the write; the tick at which it
    // next passes zero; an exception waiting for EE.
    u32 dec_value_ = 0xFFFFFFFF;
    u64 dec_written_ = 0;
    u64 dec_due_ = u64{1} << 32;
    bool dec_pending_ = false;
    // What an exception saved: the address to go on at, the machine state.
    u32 srr0_ = 0;
    u32 srr1_ = 0;
    // Instruction and data address translation as the program has them (the emulator runs
    // untranslated, its segments mapped as the console's BATs map them): on while the program
    // runs, off in an exception's handler until it returns or turns them on.
    u32 translation_ = kMsrTranslation;
    // The BATs as written: upper and lower words of each pair, by register number from 528 and
    // from 560.
    std::array<u32, 2 * kBatSprs> bats_{};
    std::vector<u32> to_hook_; // watched instructions to trap or hook
    std::unordered_set<u32> hooked_;
    std::unordered_map<u32, u32> traps_; // by cached address: the watched word trapped there
    // The blocks found ready, by start address (one entry per slot, the latest): the block's
    // size and the count of code changes at the check.
    struct Checked {
        u32 addr = 0;
        u32 size = 0;
        u32 stamp = 0;
        const u8* code = nullptr;    // the block's words as the processor runs them
        const u8* fetched = nullptr; // and in memory, where the fetch reads them
        // The bytes that are the same in both: all, or all but the last word when that is a
        // trap (a block ends at its trap); then the watched word memory holds there.
        u32 same = 0;
        u32 trapped = 0;
        // It holds a store the emulator does not tell of (stmw, stswi, stswx, dcbz): it may
        // write memory under code through the uncached view, so each run changes the
        // generation.
        bool untold = false;
    };
    static constexpr u32 kCheckedBlocks = 1u << 16;
    std::vector<Checked> checked_ = std::vector<Checked>(kCheckedBlocks);
    // The blocks trusted, by start address.
    static constexpr u32 kTrustedBlocks = 1u << 14;
    std::vector<Trusted> trusted_ = std::vector<Trusted>(kTrustedBlocks);
    // By physical page: whether code was trusted there, so that a store through the uncached
    // view changes the generation.
    std::vector<u8> code_pages_ =
        std::vector<u8>((Memory::kMem2Phys + Memory::kMem2Size) / DataCache::kHostPage);
    u32 code_stamp_ = 0;
    // Time base reads since the last register access.
    u32 tb_reads_ = 0;
    u32 poll_blocks_ = kPollBlocks;
    std::chrono::steady_clock::time_point polled_ = std::chrono::steady_clock::now();
    bool poll_due_ = false;
    // The trapped instruction the block under way ends at, carried out when the next one starts.
    u32 trapped_ = 0;
    // Where the run goes on after a stop, when the emulator does not know.
    std::optional<u32> resume_;
    std::optional<MachineFault> fault_;
};

Processor::Processor(Machine& m, const Start& start, u64 budget)
    : m_(m), start_(start), budget_(budget), cache_(m.memory()), registers_(m) {
    check(uc_open(UC_ARCH_PPC, static_cast<uc_mode>(UC_MODE_PPC32 | UC_MODE_BIG_ENDIAN), &uc_),
          "open the emulator");
    check(uc_ctl_set_cpu_model(uc_, UC_CPU_PPC32_750CL_V2_0), "select the 750CL");
    // Each bank through the cached segment as the data cache has it, through the uncached one
    // as memory has it.
    struct Bank {
        u32 phys;
        u32 size;
    };
    for (const Bank b :
         {Bank{Memory::kMem1Phys, Memory::kMem1Size}, Bank{Memory::kMem2Phys, Memory::kMem2Size}}) {
        check(uc_mem_map_ptr(uc_, CACHED_SEGMENT | b.phys, b.size, UC_PROT_ALL,
                             cache_.cached(b.phys)),
              "map RAM");
        check(uc_mem_map_ptr(uc_, UNCACHED_SEGMENT | b.phys, b.size, UC_PROT_READ | UC_PROT_EXEC,
                             cache_.memory(b.phys)),
              "map RAM");
    }
    check(uc_mmio_map(uc_, kLegacyRegisters, kLegacySize, mmio_read<kLegacyRegisters>, this,
                      mmio_write<kLegacyRegisters>, this),
          "map the hardware registers");
    check(uc_mmio_map(uc_, kHollywoodRegisters, kHollywoodSize, mmio_read<kHollywoodRegisters>,
                      this, mmio_write<kHollywoodRegisters>, this),
          "map the hardware registers");
    uc_hook hook;
    check(uc_hook_add(uc_, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(on_block), this, 1, 0),
          "hook blocks");
    check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void*>(on_unmapped), this,
                      1, 0),
          "hook unmapped accesses");
    check(uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(on_interrupt), this, 1, 0),
          "hook exceptions");
    // Stores to the uncached view: the segment is mapped without write access, so that its
    // stores alone reach the hook (a write hook would take every access of the emulator off its
    // fast path), which lets each go on.
    check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_WRITE_PROT,
                      reinterpret_cast<void*>(on_uncached_store), this, 1, 0),
          "hook uncached stores");
    // A benchmark's count of the stores, asked for by PELLOWIN_COUNT_STORES in the environment:
    // a hook on every store, so only then. Each frame's end traces the counts so far.
    if (count_stores_) {
        check(uc_hook_add(
                  uc_, &hook, UC_HOOK_MEM_WRITE,
                  reinterpret_cast<void*>(+[](uc_engine*, uc_mem_type, u64, int, s64, void* self) {
                      ++static_cast<Processor*>(self)->stores_;
                  }),
                  this, CACHED_SEGMENT, UNCACHED_SEGMENT | PHYSICAL_MASK),
              "hook stores");
    }
    if (start.watched_call != 0) {
        check(uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(on_watched_call), this,
                          start.watched_call, start.watched_call),
              "hook the watched function");
    }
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

u32 Processor::reg(int id) const {
    u32 v = 0;
    uc_reg_read(uc_, id, &v);
    return v;
}

void Processor::set_reg(int id, u32 value) {
    uc_reg_write(uc_, id, &value);
}

std::string Processor::instruction_at(u32 addr) const {
    const u8* word = cache_.seen(addr, 4);
    return word == nullptr ? "unreadable" : hex(word_at(addr, word));
}

std::string Processor::culprit(u32 addr) const {
    const u32 block = block_start_;
    for (u32 at = block; at - block < kBlockMax && ram_physical(at, 4); at += 4) {
        const u32 word = word_at(at, cache_.seen(at, 4));
        if (const auto span = access_of(word)) {
            const u32 ra = word >> 16 & 31;
            const u32 offset = span->indexed ? reg(UC_PPC_REG_0 + static_cast<int>(word >> 11 & 31))
                                             : static_cast<u32>(static_cast<s16>(word & 0xFFFF));
            const u32 ea = (ra == 0 ? 0 : reg(UC_PPC_REG_0 + static_cast<int>(ra))) + offset;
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

u64 Processor::now_cycles() const {
    return frame_start_ + cycles_ * frame_length_ / frame_cycles_;
}

u64 Processor::cycle_of(u64 at) const {
    if (at <= frame_start_) {
        return 0;
    }
    if (at - frame_start_ >= frame_length_) {
        return frame_cycles_;
    }
    // Rounded up: the tick has come once the cycle is spent.
    return ((at - frame_start_) * frame_cycles_ + frame_length_ - 1) / frame_length_;
}

void Processor::sync_registers() {
    // The devices may act from here on, and write memory under code.
    cache_.changed();
    registers_.at_cycle(cycles_, frame_cycles_);
    registers_.at_time(now_us());
}

bool Processor::waiting() {
    sync_registers();
    return dec_pending_ || registers_.interrupt_asserted();
}

void Processor::schedule() {
    if (waiting()) {
        event_at_ = 0;
        return;
    }
    event_at_ = std::min(frame_cycles_, cycle_of_tick(dec_due_));
    if (const auto line = registers_.next_display_interrupt()) {
        event_at_ = std::min(event_at_, *line);
    }
    event_at_ = std::min(event_at_, next_device_event());
}

bool Processor::check_block(u32 addr, u32 size) {
    const auto [code, fetched] = cache_.code(addr, size);
    if (code == nullptr) {
        return true; // its fetch faults
    }
    bool ready = true;
    bool untold = false;
    for (u32 i = 0; i < size; i += 4) {
        const u32 word = word_at(addr + i, code + i);
        untold = untold || untold_store(word);
        if (word != load_be32(fetched + i)) {
            fault("instruction fetch from " + hex(addr + i) + ": the instruction " + hex(word) +
                      " in the data cache is " + hex(load_be32(fetched + i)) +
                      " in memory, where the fetch reads it (not written back with dcbst or "
                      "dcbf, or memory changed and the line not invalidated with icbi)",
                  addr + i);
            return false;
        }
        // All the watched instructions are of primary opcodes 19 and 31.
        const u32 primary = word >> 26;
        if ((primary == 19 || primary == 31) && watched(word) && !armed(addr + i)) {
            to_hook_.push_back(addr + i);
            ready = false;
        }
    }
    // Only code run through the cached view has a memory of its own to be compared with.
    if (ready && code != fetched) {
        const u32 last = size - 4;
        const bool trapped = load_be32(code + last) == kTrap && traps_.contains(addr + last);
        checked_[addr / 4 % kCheckedBlocks] = {addr,
                                               size,
                                               code_stamp_,
                                               code,
                                               fetched,
                                               trapped ? last : size,
                                               trapped ? load_be32(fetched + last) : 0,
                                               untold};
    }
    if (ready && untold) {
        cache_.changed();
    }
    return ready;
}

void Processor::trust(u32 addr, u32 size) {
    Trusted& t = trusted_[addr / 4 % kTrustedBlocks];
    const u64 block = u64{size} << 32 | addr;
    // Trusted already, and still as trusted: at this generation.
    if (t.block == block && searched_and_guarded(t)) {
        t.generation = cache_.generation();
        return;
    }
    const u32 slot = addr / 4 % kCheckedBlocks;
    const Checked& c = checked_[slot];
    if ((addr & SEGMENT_MASK) != CACHED_SEGMENT || c.addr != addr || c.size != size ||
        c.same != size || c.untold) {
        return;
    }
    // Compared with memory just now: from here on a write to it, through either view, changes
    // the generation.
    const u32 first = addr & PHYSICAL_MASK;
    const u32 last = first + size - 4;
    if (cache_.guard(first) && cache_.guard(last)) {
        code_pages_[first / DataCache::kHostPage] = 1;
        code_pages_[last / DataCache::kHostPage] = 1;
        t = {block, cache_.generation(), size, code_stamp_, first, last, c.code, c.fetched};
    }
}

void Processor::on_block(uc_engine*, u64 address, u32 size, void* self) {
    auto& p = *static_cast<Processor*>(self);
    const u32 addr = static_cast<u32>(address);
    // Most blocks run again as they were found ready, their code guarded and unchanged since,
    // with nothing to do before them but the count: that alone here, the rest out of line.
    Trusted& t = p.trusted_[addr / 4 % kTrustedBlocks];
    const u32 count = size / 4;
    if (t.block == (u64{size} << 32 | addr) && p.cycles_ + count < p.event_at_ &&
        p.poll_blocks_ > 1 && p.trapped_ == 0 &&
        (t.generation == p.cache_.generation() || p.trusted_still(t))) {
        p.instructions_ += count;
        p.cycles_ += count;
        --p.poll_blocks_;
        p.block_start_ = addr;
        p.block_end_ = addr + size;
        return;
    }
    p.begin_block(addr, size);
}

void Processor::begin_block(u32 addr, u32 size) {
    Processor& p = *this;
    // The block before ended at a trapped instruction and ran to its end: the instruction is
    // carried out now, before this one (the block after it, unless the run left that block).
    if (p.trapped_ != 0) {
        const u32 site = std::exchange(p.trapped_, 0);
        if (addr == site + 4 && !p.carry_out(site)) {
            return;
        }
    }
    // The block has not run yet: one that needs hooks or guards first stops here, before it
    // does.
    if (!p.block_ready(addr, size)) {
        p.stop_before(addr, 0);
        return;
    }
    p.trust(addr, size);
    p.instructions_ += size / 4;
    p.cycles_ += size / 4;
    p.block_start_ = addr;
    p.block_end_ = addr + size;
    u32 next = addr;
    bool stopped = false;
    if (p.cycles_ >= p.event_at_) {
        next = p.on_event(addr, size, stopped);
    }
    if (--p.poll_blocks_ == 0) {
        p.poll_blocks_ = kPollBlocks;
        const auto now = std::chrono::steady_clock::now();
        if (now - p.polled_ >= kPollInterval) {
            p.polled_ = now;
            p.poll_due_ = true;
            if (!stopped) {
                p.stop_before(next, next == addr ? size : 0);
                stopped = true;
            }
        }
    }
    // A block that ends at a trapped instruction, and runs: the instruction waits for the next
    // block.
    const Checked& c = p.checked_[addr / 4 % kCheckedBlocks];
    if (next == addr && !stopped && c.addr == addr && c.size == size && c.same != size) {
        p.trapped_ = addr + c.same;
    }
}

void Processor::stop_before(u32 addr, u32 uncounted) {
    // The block counts when it runs, after the stop: the count stays what the program did.
    instructions_ -= uncounted / 4;
    cycles_ -= uncounted / 4;
    resume_ = addr;
    uc_emu_stop(uc_);
}

u32 Processor::on_event(u32 addr, u32 size, bool& stopped) {
    u32 next = addr;
    // The block has not run yet: the decrementer has passed zero if it had by the block's
    // start, not within the block (its exception is then taken before the next one).
    const u64 start = frame_start_ + (cycles_ - size / 4) * frame_length_ / frame_cycles_;
    if (!dec_pending_ && start / kCyclesPerTick >= dec_due_) {
        dec_pending_ = true;
        dec_due_ += u64{1} << 32;
    }
    if (waiting()) {
        const u32 msr = reg(UC_PPC_REG_MSR);
        if ((msr & MSR_EE) != 0) {
            // The block did not run: the exception comes before it. The external interrupt
            // goes first; the decrementer's waits on.
            instructions_ -= size / 4;
            cycles_ -= size / 4;
            if (registers_.interrupt_asserted()) {
                next = take_exception(VECTOR_EXTERNAL, "external interrupt", addr, msr);
            } else {
                dec_pending_ = false;
                next = take_exception(VECTOR_DECREMENTER, "decrementer exception", addr, msr);
            }
        }
    }
    // At the frame's end the block counts towards the next frame, which it starts.
    if (cycles_ >= frame_cycles_) {
        stop_before(next, 0);
        stopped = true;
    }
    // With an exception waiting for EE, only mtmsr and rfi (watched) and the interrupt
    // registers make it look again.
    if (waiting()) {
        event_at_ = frame_cycles_;
    } else {
        schedule();
    }
    return next;
}

u32 Processor::take_exception(u32 offset, const char* name, u32 addr, u32 msr) {
    const u32 vector = ((msr & MSR_IP) != 0 ? VECTORS_PREFIXED : CACHED_SEGMENT) | offset;
    if (ram_physical(vector, 4)) {
        const u32 handler = word_at(vector, cache_.seen(vector, 4));
        // A vector closed with rfi returns at once: harmless for the decrementer, which runs on
        // from -1, but the external interrupt's source still asks, and it is taken again for
        // ever.
        if (handler == 0 || (handler == INSN_RFI && offset == VECTOR_EXTERNAL)) {
            fault(std::string(name) + " at " + hex(addr) + " with external interrupts on; " +
                      (handler == 0 ? "no handler is installed at " + hex(vector & PHYSICAL_MASK) +
                                          ", the closed vectors cannot handle it"
                                    : "the vector at " + hex(vector & PHYSICAL_MASK) +
                                          " returns at once (rfi) while its source still asks: "
                                          "it would be taken again for ever"),
                  addr);
            return addr;
        }
    }
    srr0_ = addr;
    srr1_ = (msr | translation_) & SRR1_SAVED;
    translation_ = 0;
    set_reg(UC_PPC_REG_MSR,
            (msr & (MSR_IP | MSR_ME | MSR_ILE)) | ((msr & MSR_ILE) != 0 ? MSR_LE : 0));
    u64 pc = vector;
    uc_reg_write(uc_, UC_PPC_REG_PC, &pc);
    return vector;
}

void Processor::write_decrementer(u32 value) {
    dec_value_ = value;
    dec_written_ = ticks();
    // It passes zero (0 to -1) after value + 1 ticks.
    dec_due_ = dec_written_ + value + 1;
    schedule();
}

bool Processor::set_translation(u32 value, u32 word, u32 addr) {
    const u32 translation = value & kMsrTranslation;
    if (translation != kMsrTranslation && (translation_ == kMsrTranslation || word == INSN_RFI)) {
        const char* off = translation == 0              ? "instruction and data"
                          : (translation & MSR_IR) == 0 ? "instruction"
                                                        : "data";
        fault(std::string(word == INSN_RFI ? "rfi" : "mtmsr") + " at " + hex(addr) + " turns " +
                  off + " address translation off (machine state " + hex(value) +
                  (word == INSN_RFI ? ", from SRR1" : "") +
                  "): the program's addresses would reach memory physically from there, which "
                  "the processor here does not carry out",
              addr);
        return false;
    }
    translation_ = translation;
    return true;
}

std::optional<u32> Processor::emulate(u32 word, u32 addr) {
    const u32 op = word & kOperandMask;
    const int rd = UC_PPC_REG_0 + static_cast<int>(word >> 21 & 31);
    const u32 msr = reg(UC_PPC_REG_MSR);
    const bool read = op == kMfspr || op == kMftb;
    const u32 spr = spr_of(word);
    // All but the time base reads are supervisor instructions.
    if ((msr & MSR_PR) != 0 && !(read && (spr == kSprTbl || spr == kSprTbu))) {
        fault("program exception (privileged instruction) at " + hex(addr) + ", instruction " +
                  hex(word) + ", in user mode",
              addr);
        return std::nullopt;
    }
    u32 next = addr + 4;
    const u64 tb = ticks() + tb_offset_;
    if (op == kMfmsr) {
        set_reg(rd, msr | translation_);
    } else if (op == kMtmsr || word == INSN_RFI) {
        const u32 value = op == kMtmsr ? reg(rd) : srr1_ & MSR_RESTORED;
        if (!set_translation(value, word, addr)) {
            return std::nullopt;
        }
        set_reg(UC_PPC_REG_MSR, value & ~kMsrTranslation);
        if (word == INSN_RFI) {
            next = srr0_ & ~3u;
        }
        // EE may come on: a waiting exception is looked at before the next block.
        if (waiting()) {
            event_at_ = 0;
        }
    } else if (op == kMtspr && bat_spr(spr)) {
        const u32 index = spr - (spr >= kSprBatsMore ? kSprBatsMore - kBatSprs : kSprBats);
        bats_[index] = reg(rd);
        const u32 upper = bats_[index & ~1u];
        const u32 lower = bats_[index | 1u];
        if (!bat_sound(upper, lower)) {
            fault("the BAT write at " + hex(addr) + " (SPR " + std::to_string(spr) +
                      ") makes the pair " + hex(upper) + " " + hex(lower) +
                      " map other than the console's memory map (0x80000000 and 0x90000000 "
                      "cached, 0xC0000000 and 0xD0000000 uncached, onto the physical addresses "
                      "below them), the only one the processor here carries out",
                  addr);
            return std::nullopt;
        }
    } else if (read && (spr == kSprTbl || spr == kSprTbu)) {
        set_reg(rd, spr == kSprTbl ? static_cast<u32>(tb) : static_cast<u32>(tb >> 32));
        spin_wait();
    } else if (op == kMfspr && spr == kSprDec) {
        set_reg(rd, dec_value_ - static_cast<u32>(ticks() - dec_written_));
    } else if (op == kMfspr && (spr == kSprSrr0 || spr == kSprSrr1)) {
        set_reg(rd, spr == kSprSrr0 ? srr0_ : srr1_);
    } else if (op == kMtspr && spr == kSprDec) {
        write_decrementer(reg(rd));
    } else if (op == kMtspr && (spr == kSprSrr0 || spr == kSprSrr1)) {
        (spr == kSprSrr0 ? srr0_ : srr1_) = reg(rd);
    } else if (op == kMtspr && (spr == kSprTblWrite || spr == kSprTbuWrite)) {
        const u32 value = reg(rd);
        const u64 written = spr == kSprTblWrite ? (tb & ~u64{0xFFFFFFFF}) | value
                                                : (tb & 0xFFFFFFFF) | u64{value} << 32;
        tb_offset_ = written - ticks();
    } else {
        fault("program exception (illegal instruction) at " + hex(addr) + ", instruction " +
                  hex(word) + ": the time base is read as 268 and 269, written as 284 and 285",
              addr);
        return std::nullopt;
    }
    return next;
}

void Processor::go_on(u32 addr, u32 next) {
    if (addr + 4 < block_end_) {
        cycles_ -= (block_end_ - addr - 4) / 4;
        instructions_ -= (block_end_ - addr - 4) / 4;
    }
    const u64 pc = next;
    uc_reg_write(uc_, UC_PPC_REG_PC, &pc);
}

bool Processor::carry_out(u32 site) {
    const auto t = traps_.find(site);
    const u8* seen = cache_.seen(site, 4);
    // Stored over since: the new word ran in its place.
    if (t == traps_.end() || seen == nullptr || load_be32(seen) != kTrap) {
        return true;
    }
    const u32 word = t->second;
    if (!cache_instruction(word)) {
        const std::optional<u32> next = emulate(word, site);
        if (next && *next != site + 4) {
            go_on(site, *next);
        }
        return next == site + 4;
    }
    // As the emulator runs them: dcbi is a supervisor instruction, and each accesses its byte as
    // a load does (outside RAM and the register windows, a fault).
    const u32 ea = indexed_ea(word);
    const bool registers =
        ea - kLegacyRegisters < kLegacySize || ea - kHollywoodRegisters < kHollywoodSize;
    if ((word & kOperandMask) == kDcbi && (reg(UC_PPC_REG_MSR) & MSR_PR) != 0) {
        exception_fault(6, site);
    } else if (!ram_physical(ea, 1) && !registers) {
        fault("load from " + hex(ea) +
                  " (1 bytes), outside RAM and the hardware registers, by the instruction " +
                  hex(word) + " at " + hex(site),
              ea);
    } else {
        // The translations of its line are dropped: the next block is looked up again.
        cache_operation(word);
        go_on(site, site + 4);
    }
    return false;
}

void Processor::untrap(u32 addr, u32 word) {
    if (const auto phys = ram_physical(addr, 4)) {
        u8* at = cache_.cached(*phys) + *phys % DataCache::kLine;
        if (load_be32(at) == kTrap) {
            cache_.unguard(*phys);
            store_be32(at, word);
        }
    }
    uc_ctl_remove_cache(uc_, addr, addr + 4);
}

void Processor::untrap_line(u32 line) {
    if (traps_.empty()) {
        return;
    }
    for (u32 at = CACHED_SEGMENT | line; at < (CACHED_SEGMENT | line) + DataCache::kLine; at += 4) {
        if (const auto t = traps_.find(at); t != traps_.end()) {
            untrap(at, t->second);
            traps_.erase(t);
        }
    }
}

u32 Processor::indexed_ea(u32 word) const {
    const u32 ra = word >> 16 & 31;
    return (ra == 0 ? 0 : reg(UC_PPC_REG_0 + static_cast<int>(ra))) +
           reg(UC_PPC_REG_0 + static_cast<int>(word >> 11 & 31));
}

void Processor::cache_operation(u32 word) {
    const u32 ea = indexed_ea(word);
    const auto phys = ram_physical(ea, 1);
    const u32 op = word & kOperandMask;
    // Outside RAM the emulator's access faults; dcbi in user mode is a privileged instruction
    // the emulator refuses.
    if (!phys || (op == kDcbi && (reg(UC_PPC_REG_MSR) & MSR_PR) != 0)) {
        return;
    }
    untrap_line(*phys & ~(DataCache::kLine - 1));
    const u32 changed = op == kDcbst  ? cache_.store(*phys)
                        : op == kDcbf ? cache_.flush(*phys)
                        : op == kDcbi ? cache_.invalidate(*phys)
                                      : cache_.refetch(*phys);
    if (changed != 0 || op == kIcbi) {
        code_changed();
    }
    const u32 line = *phys & ~(DataCache::kLine - 1);
    if ((changed & DataCache::kCachedChanged) != 0) {
        uc_ctl_remove_cache(uc_, CACHED_SEGMENT | line, (CACHED_SEGMENT | line) + DataCache::kLine);
    }
    if ((changed & DataCache::kMemoryChanged) != 0) {
        uc_ctl_remove_cache(uc_, UNCACHED_SEGMENT | line,
                            (UNCACHED_SEGMENT | line) + DataCache::kLine);
    }
}

void Processor::on_watched(uc_engine*, u64 address, u32, void* self) {
    auto& p = *static_cast<Processor*>(self);
    const u32 addr = static_cast<u32>(address);
    const u32 word = load_be32(p.cache_.seen(addr, 4));
    // The hook stays when its code is rewritten: another instruction there runs as it is.
    if (cache_instruction(word)) {
        p.cache_operation(word);
    } else if (watched(word)) {
        if (const auto next = p.emulate(word, addr)) {
            p.go_on(addr, *next);
        }
    }
}

void Processor::on_watched_call(uc_engine*, u64, u32, void* self) {
    auto& p = *static_cast<Processor*>(self);
    std::array<u32, 8> args;
    for (size_t i = 0; i < args.size(); ++i) {
        args[i] = p.reg(UC_PPC_REG_3 + static_cast<int>(i));
    }
    p.start_.on_call(
        args, [&p](u32 addr, u32 len) { return p.cache_.seen(addr, len); }, p.now_us());
    p.cache_.changed();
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
    if (p.translation_ != kMsrTranslation) {
        what += "; address translation is off (an exception's handler), and the processor here "
                "reaches memory through the console's segments only, not by physical address";
    }
    p.fault(what, addr);
    return false;
}

void Processor::on_interrupt(uc_engine*, u32 intno, void* self) {
    auto& p = *static_cast<Processor*>(self);
    // The emulator has stepped over the instruction that raised the exception.
    const u32 pc = p.pc() - 4;
    p.exception_fault(intno, pc);
}

void Processor::exception_fault(u32 intno, u32 addr) {
    const char* name = exception_name(intno);
    fault(std::string(name != nullptr ? name : "unknown") + " exception (" + std::to_string(intno) +
              ") at " + hex(addr) + ", instruction " + instruction_at(addr) +
              "; the closed vectors cannot handle it",
          addr);
}

u32 Processor::bus_word(u32 addr, u32 size, u32 value) {
    if (store_block_ != block_start_) {
        store_block_ = block_start_;
        store_next_ = block_start_;
    }
    const u32 mask = size == 4 ? 0xFFFFFFFF : (1u << (8 * size)) - 1;
    // From the store after the last one found to the block's end, then from its start.
    for (const u32 from : {store_next_, block_start_}) {
        for (u32 at = from; at < block_end_ && ram_physical(at, 4); at += 4) {
            const u32 word = load_be32(cache_.seen(at, 4));
            const u32 ra = word >> 16 & 31;
            const u32 rs = reg(UC_PPC_REG_0 + static_cast<int>(word >> 21 & 31));
            const std::optional<Store> store =
                integer_store(word, rs, ra == 0 ? 0 : reg(UC_PPC_REG_0 + static_cast<int>(ra)),
                              reg(UC_PPC_REG_0 + static_cast<int>(word >> 11 & 31)));
            // The emulator gives a reversed store's bytes in the register's order.
            if (store && store->ea == addr && store->bytes == size &&
                ((store->word & mask) == (value & mask) || (rs & mask) == (value & mask))) {
                store_next_ = at + 4;
                return store->word;
            }
        }
    }
    return value & mask;
}

bool Processor::on_uncached_store(uc_engine*, uc_mem_type, u64 address, int size, s64 value,
                                  void* self) {
    auto& p = *static_cast<Processor*>(self);
    const u32 addr = static_cast<u32>(address);
    const u32 bytes = static_cast<u32>(size);
    // The emulator carries out an unaligned store byte by byte after telling of it whole, and
    // tells of each byte again: those are already in the bytes the store put on the bus.
    if (bytes == 1 && p.split_left_ != 0 && addr == p.split_next_) {
        ++p.split_next_;
        --p.split_left_;
        return true;
    }
    p.split_left_ = bytes > 1 && addr % bytes != 0 ? bytes : 0;
    p.split_next_ = addr;
    if (const auto phys = ram_physical(addr, bytes);
        phys && (p.code_pages_[*phys / DataCache::kHostPage] != 0 ||
                 p.code_pages_[(*phys + bytes - 1) / DataCache::kHostPage] != 0)) {
        p.cache_.changed();
    }
    if (!sub_word_store(addr, bytes)) {
        return true;
    }
    const u32 rotated = bus_rotated(addr, bytes, p.bus_word(addr, bytes, static_cast<u32>(value)));
    // The emulator then stores the bytes themselves, the same as the rotated word holds there.
    for (u32 block = addr & ~7u; block < addr + bytes; block += 8) {
        if (const auto phys = ram_physical(block, 8)) {
            u8* at = p.cache_.memory(*phys) + (*phys & (DataCache::kLine - 1));
            store_be32(at, rotated);
            store_be32(at + 4, rotated);
        }
    }
    return true;
}

template <u32 Base> u64 Processor::mmio_read(uc_engine*, u64 offset, unsigned size, void* self) {
    auto& p = *static_cast<Processor*>(self);
    const u32 addr = Base + static_cast<u32>(offset);
    p.cycles_ += kRegisterCycles;
    p.tb_reads_ = 0;
    p.sync_registers();
    if (const auto value = p.registers_.read(addr, size)) {
        if (p.registers_.take_wait()) {
            p.skip_wait();
        }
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
    p.tb_reads_ = 0;
    p.sync_registers();
    if (!p.registers_.write(addr, size, static_cast<u32>(value))) {
        p.fault("store of " + std::to_string(size) + " bytes to " + hex(addr) +
                    ", where no hardware register takes it" + p.culprit(addr),
                addr);
    }
    // An interrupt source masked, unmasked, acknowledged or programmed: looked at again.
    p.schedule();
}

u64 Processor::next_device_event() const {
    u64 at = frame_cycles_;
    for (const Scheduler* queue : {&m_.iop(), &m_.irq()}) {
        if (const auto due = queue->next_due()) {
            at = std::min(at, cycle_of(*due * kCyclesPerUs));
        }
    }
    return at;
}

void Processor::skip_wait() {
    constexpr u64 kWaitMaxUs = 1000;
    const u64 until =
        std::min(cycle_of(now_cycles() + kWaitMaxUs * kCyclesPerUs), next_device_event());
    cycles_ = std::max(cycles_, std::min(until, event_at_));
}

void Processor::spin_wait() {
    constexpr u32 kSpinReads = 64;
    if (++tb_reads_ > kSpinReads) {
        // An eighth of a microsecond of virtual time, in the frame's cycles; not worth it when
        // a frame's budget makes that less than a pass of such a loop.
        constexpr u64 kLoopPass = 16;
        const u64 step = frame_cycles_ * kCyclesPerUs / (8 * frame_length_);
        if (step > kLoopPass) {
            cycles_ = std::max(cycles_, std::min(cycles_ + step, event_at_));
        }
    }
}

void Processor::prepare() {
    for (const u32 addr : to_hook_) {
        // A trapped instruction is carried out at the next block's start, which the run does
        // not reach where the program returns.
        if ((addr & SEGMENT_MASK) == CACHED_SEGMENT && addr + 4 != start_.return_address) {
            if (!traps_.contains(addr)) {
                const u32 phys = addr & PHYSICAL_MASK;
                u8* at = cache_.cached(phys) + phys % DataCache::kLine;
                traps_.emplace(addr, load_be32(at));
                cache_.unguard(phys);
                store_be32(at, kTrap);
                // Translated with the instruction: translated again.
                uc_ctl_remove_cache(uc_, addr, addr + 4);
            }
        } else if (hooked_.insert(addr).second) {
            uc_hook hook;
            check(uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(on_watched), this,
                              addr, addr),
                  "hook an instruction");
            // Translated without the hook: translated again.
            uc_ctl_remove_cache(uc_, addr, addr + 4);
        }
    }
    to_hook_.clear();
}

void Processor::run() {
    set_reg(UC_PPC_REG_MSR, start_.msr & ~kMsrTranslation);
    translation_ = start_.msr & kMsrTranslation;
    set_reg(UC_PPC_REG_1, kStackPointer);
    set_reg(UC_PPC_REG_LR, start_.return_address);
    m_.trace().add({{"ev", "cpu"}, {"op", "start"}, {"entry", start_.entry}, {"msr", start_.msr}});
    u32 at = start_.entry;
    while (true) {
        const u64 frame_us = m_.video().frame_us(m_.clock().frame());
        frame_cycles_ = budget_ != 0 ? budget_ : frame_cycles(frame_us);
        frame_start_ = m_.clock().now_us() * kCyclesPerUs;
        frame_length_ = frame_us * kCyclesPerUs;
        schedule();
        while (cycles_ < frame_cycles_) {
            const uc_err err = uc_emu_start(uc_, at, start_.return_address, 0, 0);
            at = resume_.value_or(pc());
            resume_.reset();
            if (fault_) {
                m_.trace().add({{"ev", "cpu"}, {"op", "fault"}, {"what", fault_->what()}});
                throw *fault_;
            }
            if (err != UC_ERR_OK) {
                throw MachineFault(std::string(uc_strerror(err)) + " at " + hex(at) +
                                       ", instruction " + instruction_at(at),
                                   at);
            }
            if (at == start_.return_address) {
                m_.trace().add({{"ev", "cpu"}, {"op", "return"}, {"instructions", instructions_}});
                return;
            }
            prepare();
            if (poll_due_) {
                poll_due_ = false;
                m_.busy();
                cache_.changed();
            }
        }
        // The frame's cycles are spent: the retrace, and what the last block ran over counts
        // towards the next frame.
        if (count_stores_) {
            m_.trace().add({{"ev", "cpu"},
                            {"op", "counts"},
                            {"instructions", instructions_},
                            {"stores", stores_}});
        }
        cycles_ -= frame_cycles_;
        m_.retrace_at((frame_start_ + frame_length_) / kCyclesPerUs);
        cache_.changed();
        registers_.on_retrace();
        polled_ = std::chrono::steady_clock::now();
    }
}

} // namespace

void run(Machine& m, u32 entry, u64 budget) {
    run(m, Start{entry, m.msr | MSR_FP, kReturnAddress}, budget);
}

void run(Machine& m, const Start& start, u64 budget) {
    Processor(m, start, budget).run();
}

} // namespace sim::cpu
