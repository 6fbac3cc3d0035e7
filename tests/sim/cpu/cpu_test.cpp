// The emulated processor on a machine: programs of a few hand-assembled instructions, placed
// in memory, run from their entry as the hand-over starts them.
#include "sim/cpu/cpu.h"

#include "platform/memory.h"
#include "sim/fault.h"
#include "sim/machine.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace {

// Instruction words (PowerPC, big-endian in memory).
constexpr u32 li(int rd, u16 imm) {
    return 0x38000000 | u32(rd) << 21 | imm;
}
constexpr u32 lis(int rd, u16 imm) {
    return 0x3C000000 | u32(rd) << 21 | imm;
}
constexpr u32 ori(int ra, u16 imm) {
    return 0x60000000 | u32(ra) << 21 | u32(ra) << 16 | imm;
}
constexpr u32 addi(int rd, int ra, u16 imm) {
    return 0x38000000 | u32(rd) << 21 | u32(ra) << 16 | imm;
}
constexpr u32 stw(int rs, int ra) {
    return 0x90000000 | u32(rs) << 21 | u32(ra) << 16;
}
constexpr u32 lwz(int rd, int ra) {
    return 0x80000000 | u32(rd) << 21 | u32(ra) << 16;
}
constexpr u32 mtctr(int rs) {
    return 0x7C0903A6 | u32(rs) << 21;
}
constexpr u32 cmpwi(int ra, u16 imm) {
    return 0x2C000000 | u32(ra) << 16 | imm;
}
constexpr u32 cmpw(int ra, int rb) {
    return 0x7C000000 | u32(ra) << 16 | u32(rb) << 11;
}
// Branches by words from the branch: always, if less than, if not equal.
constexpr u32 b(int words) {
    return 0x48000000 | (u32(words * 4) & 0x03FFFFFC);
}
constexpr u32 blt(int words) {
    return 0x41800000 | (u32(words * 4) & 0xFFFC);
}
constexpr u32 bne(int words) {
    return 0x40820000 | (u32(words * 4) & 0xFFFC);
}
constexpr u32 spr_field(u32 spr) {
    return ((spr & 0x1F) << 5 | spr >> 5) << 11;
}
constexpr u32 mfspr(int rd, u32 spr) {
    return 0x7C0002A6 | u32(rd) << 21 | spr_field(spr);
}
constexpr u32 mtspr(u32 spr, int rs) {
    return 0x7C0003A6 | u32(rs) << 21 | spr_field(spr);
}
constexpr u32 mftb(int rd, u32 tbr) {
    return 0x7C0002E6 | u32(rd) << 21 | spr_field(tbr);
}
constexpr u32 mfmsr(int rd) {
    return 0x7C0000A6 | u32(rd) << 21;
}
constexpr u32 mtmsr(int rs) {
    return 0x7C000124 | u32(rs) << 21;
}
constexpr u32 stw_at(int rs, int ra, u16 offset) {
    return stw(rs, ra) | offset;
}
constexpr u32 kDec = 22, kSrr0 = 26, kSrr1 = 27, kTbl = 268, kTbu = 269, kTblWrite = 284,
              kTbuWrite = 285;
constexpr u32 kRfi = 0x4C000064;
constexpr u32 kClearEe = 0x5463045E; // rlwinm r3, r3, 0, 17, 15: r3 without 0x8000
constexpr u32 kBlr = 0x4E800020;
constexpr u32 kBctr = 0x4E800420;
constexpr u32 kBctrl = 0x4E800421;
constexpr u32 kBackOne = 0x4BFFFFF8; // b to the instruction two before
constexpr u32 kMflrR30 = 0x7FC802A6;
constexpr u32 kMtlrR30 = 0x7FC803A6;
constexpr u32 kSc = 0x44000002;
constexpr u32 kTrap = 0x7FE00008;

constexpr u32 kEntry = 0x80003000;
constexpr u32 kResult = 0x80002000;

struct CpuTest : testing::Test {
    sim::Machine m;
    sim::MachineScope scope{m};

    void place(u32 addr, std::initializer_list<u32> words) {
        for (const u32 w : words) {
            store_be32(m.memory().cpu(addr, 4), w);
            addr += 4;
        }
    }
    u32 word(u32 addr) { return load_be32(m.memory().cpu(addr, 4)); }
    // The fault the program at kEntry ends with; empty if it returns.
    std::string fault_of(std::initializer_list<u32> code) {
        place(kEntry, code);
        try {
            sim::cpu::run(m, kEntry);
        } catch (const sim::MachineFault& f) {
            return f.what();
        }
        return {};
    }
};

TEST_F(CpuTest, AProgramThatReturnsGoesBackToTheCaller) {
    EXPECT_EQ(fault_of({li(3, 5), lis(4, 0x8000), ori(4, 0x2000), stw(3, 4), kBlr}), "");
    EXPECT_EQ(word(kResult), 5u);
    const auto ret = m.trace().of("cpu").back();
    EXPECT_EQ(ret["op"], "return");
    EXPECT_EQ(ret["instructions"], 5u);
}

TEST(Cpu, FaultsNameTheAccessAndTheInstruction) {
    struct Case {
        std::initializer_list<u32> code;
        std::string report;
        u32 vectors = kRfi; // what the decrementer's and the external interrupt's vectors hold
    } const cases[] = {
        {{lis(4, 0x7000), stw(3, 4)},
         "store to 0x70000000 (4 bytes), outside RAM and the hardware registers, by the "
         "instruction 0x90640000 at 0x80003004"},
        // The same after an instruction the processor here runs itself.
        {{mftb(3, kTbl), lis(4, 0x7000), stw(3, 4)},
         "store to 0x70000000 (4 bytes), outside RAM and the hardware registers, by the "
         "instruction 0x90640000 at 0x80003008"},
        {{lis(4, 0xCC00), ori(4, 0xFF00), lwz(5, 4)},
         "load of 4 bytes from 0xCC00FF00, where no hardware register answers, by the "
         "instruction 0x80A40000 at 0x80003008"},
        // A program linked at a physical address runs nowhere: only the segments are mapped.
        {{li(4, 0x6000), mtctr(4), kBctr},
         "instruction fetch from 0x00006000 (4 bytes), outside RAM and the hardware registers"},
        {{0x00000000}, "illegal instruction exception (96) at 0x80003000, instruction 0x00000000"},
        {{li(3, 1), kTrap},
         "program (illegal or privileged instruction, trap) exception (6) at "
         "0x80003004, instruction 0x7FE00008"},
        {{kSc}, "system call exception (8) at 0x80003000, instruction 0x44000002"},
        // lwarx of an address that is not a multiple of 4.
        {{lis(4, 0x8000), ori(4, 0x2002), 0x7C602028},
         "alignment exception (5) at 0x80003008, instruction 0x7C602028"},
        // The time base is written through its own register numbers.
        {{li(3, 1), mtspr(kTbl, 3)},
         "program exception (illegal instruction) at 0x80003004, instruction 0x7C6C43A6"},
        // User mode: the time base may be read, not written.
        {{lis(3, 0), ori(3, 0x6030), mtmsr(3), mftb(4, kTbl), mtspr(kDec, 4)},
         "program exception (privileged instruction) at 0x80003010, instruction 0x7C9603A6"},
        // Translation turned off: the program's addresses would be physical from there.
        {{li(3, 0x2000), mtmsr(3), b(0)},
         "mtmsr at 0x80003004 turns instruction and data address translation off "
         "(machine state 0x00002000): the program's addresses would reach memory physically"},
        {{mfmsr(3), 0x68630010 /* xori r3, r3, 0x10 */, mtmsr(3)},
         "mtmsr at 0x80003008 turns data address translation off (machine state "
         "0x0000B022)"},
        {{li(3, 0x2010), mtspr(kSrr1, 3), lis(4, 0x8000), ori(4, 0x3100), mtspr(kSrr0, 4), kRfi},
         "rfi at 0x80003014 turns instruction address translation off (machine "
         "state 0x00002010, from SRR1)"},
        // A BAT that maps the first 256 MiB of effective addresses onto memory, and one that
        // maps the cached segment cache-inhibited: not the console's map.
        {{li(3, 0x1FFE), mtspr(536, 3)},
         "the BAT write at 0x80003004 (SPR 536) makes the pair 0x00001FFE "
         "0x00000000 map other than the console's memory map"},
        {{li(3, 0x2A), mtspr(563, 3), lis(3, 0x8000), ori(3, 0x1FFE), mtspr(562, 3)},
         "the BAT write at 0x80003010 (SPR 562) makes the pair 0x80001FFE "
         "0x0000002A map other than the console's memory map"},
        // The decrementer passes zero with external interrupts on, and the vector holds
        // nothing (the closed vectors' rfi returns: no fault). Its 10 ticks pass within a cycle
        // at this budget, the cycle of the instruction after the write: the exception comes
        // after that instruction.
        {{li(3, 10), mtspr(kDec, 3), mfmsr(3), ori(3, 0x8000), mtmsr(3), b(0)},
         "decrementer exception at 0x8000300C with external interrupts on; no handler is "
         "installed at 0x00000900",
         0},
        // An interrupt source unmasked, and its cause raised: the Reset switch, pressed at the
        // first retrace. The closed vector's rfi would take it again for ever.
        {{lis(9, 0xCC00), ori(9, 0x3004), li(10, 2), stw(10, 9), mfmsr(3), ori(3, 0x8000), mtmsr(3),
          b(0)},
         "external interrupt at 0x8000301C with external interrupts on; the vector at 0x00000500 "
         "returns at once (rfi) while its source still asks"},
        {{lis(9, 0xCC00), ori(9, 0x3004), li(10, 2), stw(10, 9), mfmsr(3), ori(3, 0x8000), mtmsr(3),
          b(0)},
         "external interrupt at 0x8000301C with external interrupts on; no handler is installed "
         "at 0x00000500",
         0},
    };
    for (const Case& c : cases) {
        sim::Machine m;
        sim::MachineScope scope(m);
        // Closed, as the loader leaves the vectors, or empty.
        store_be32(m.memory().cpu(0x80000900, 4), c.vectors);
        store_be32(m.memory().cpu(0x80000500, 4), c.vectors);
        m.on_retrace([&m] { m.reset_down = true; });
        u32 at = kEntry;
        for (const u32 w : c.code) {
            store_be32(m.memory().cpu(at, 4), w);
            at += 4;
        }
        try {
            sim::cpu::run(m, kEntry, 10000);
            ADD_FAILURE() << "no fault: " << c.report;
        } catch (const sim::MachineFault& f) {
            EXPECT_EQ(std::string(f.what()).substr(0, c.report.size()), c.report);
        }
    }
}

TEST_F(CpuTest, CodeRewrittenRunsFreshOnceTheCachesAreToldOfIt) {
    // The routine at physical 0x4000 stores its r3 at kResult. The caller runs it, rewrites its
    // first instruction through the write view, carries out the cache instructions on its
    // line, and runs it again through the run view: the new routine stores 2, the old one 1.
    // Code run through the cached view is fetched from memory, and must be there as the data
    // cache has it.
    constexpr u32 kDcbst = 0x7C00306C; // dcbst 0, r6
    constexpr u32 kIcbi = 0x7C0037AC;  // icbi 0, r6
    constexpr u32 kNop = 0x60000000;
    const std::string stale = "instruction fetch from 0x80004000: the instruction ";
    struct Case {
        u16 run_view;
        u16 write_view;
        u32 op1;
        u32 op2;
        u32 result;        // 0: the fault
        std::string fault; // its start
    } const cases[] = {
        // Memory written: the cached view has the old line until the instruction cache is
        // told, which refills it.
        {0x8000, 0xC000, kNop, kNop, 0, stale + "0x38600001 in the data cache is 0x38600002"},
        {0x8000, 0xC000, kIcbi, kNop, 2, ""},
        // The cache written: memory, where the uncached view fetches, has the old routine
        // until the line is written back.
        {0xC000, 0x8000, kNop, kNop, 1, ""},
        {0xC000, 0x8000, kDcbst, kNop, 2, ""},
        {0x8000, 0x8000, kNop, kNop, 0, stale + "0x38600002 in the data cache is 0x38600001"},
        {0x8000, 0x8000, kIcbi, kNop, 0, stale + "0x38600002 in the data cache is 0x38600001"},
        {0x8000, 0x8000, kDcbst, kIcbi, 2, ""},
        // The order loaders use: the instruction cache told before the line is written back.
        {0x8000, 0x8000, kIcbi, kDcbst, 2, ""},
        {0xC000, 0xC000, kNop, kNop, 2, ""},
    };
    for (const Case& c : cases) {
        store_be32(m.memory().cpu(kResult, 4), 0);
        place(0x80004000, {li(3, 1), stw(3, 4), kBlr});
        place(kEntry, {kMflrR30, lis(4, 0x8000), ori(4, 0x2000), lis(5, c.run_view), ori(5, 0x4000),
                       mtctr(5), kBctrl, lis(6, c.write_view), ori(6, 0x4000), lis(7, 0x3860),
                       ori(7, 2), stw(7, 6), c.op1, c.op2, mtctr(5), kBctrl, kMtlrR30, kBlr});
        const std::string fault = fault_of({});
        EXPECT_EQ(fault.substr(0, c.fault.size()), c.fault)
            << std::hex << "run 0x" << c.run_view << ", write 0x" << c.write_view << ", 0x" << c.op1
            << " 0x" << c.op2;
        EXPECT_EQ(fault.empty(), c.fault.empty()) << fault;
        if (c.result != 0) {
            EXPECT_EQ(word(kResult), c.result) << std::hex << "run 0x" << c.run_view << ", write 0x"
                                               << c.write_view << ", 0x" << c.op1 << " 0x" << c.op2;
        }
    }
}

TEST_F(CpuTest, AnInstructionRewrittenOverOrIntoAWatchedOneRunsAsItsNewWord) {
    // The routine at 0x80004000 stores the r3 its first instruction leaves at 0(r4). The caller
    // sets SRR0 to 0x1234, runs it, rewrites that instruction through the cached view with
    // dcbst and icbi on its line, moves r4 on a word and runs it again. mfspr of SRR0 is one the
    // processor carries out itself (the emulator's own SRR0 is 0); an instruction put over it
    // runs as it is; the routine's block, checked at its first run, is checked again.
    constexpr u32 kDcbst = 0x7C00306C; // dcbst 0, r6
    constexpr u32 kIcbi = 0x7C0037AC;  // icbi 0, r6
    struct Case {
        u32 first;
        u32 second;
        u32 results[2];
    } const cases[] = {
        {li(3, 1), mfspr(3, kSrr0), {1, 0x1234}},
        {mfspr(3, kSrr0), li(3, 2), {0x1234, 2}},
    };
    for (const Case& c : cases) {
        place(0x80004000, {c.first, stw(3, 4), kBlr});
        place(kEntry, {kMflrR30,
                       lis(4, 0x8000),
                       ori(4, 0x2000),
                       li(3, 0x1234),
                       mtspr(kSrr0, 3),
                       lis(5, 0x8000),
                       ori(5, 0x4000),
                       mtctr(5),
                       kBctrl,
                       lis(6, 0x8000),
                       ori(6, 0x4000),
                       lis(7, static_cast<u16>(c.second >> 16)),
                       ori(7, static_cast<u16>(c.second)),
                       stw(7, 6),
                       kDcbst,
                       kIcbi,
                       addi(4, 4, 4),
                       mtctr(5),
                       kBctrl,
                       kMtlrR30,
                       kBlr});
        EXPECT_EQ(fault_of({}), "");
        EXPECT_EQ(word(kResult), c.results[0]) << std::hex << c.first << " " << c.second;
        EXPECT_EQ(word(kResult + 4), c.results[1]) << std::hex << c.first << " " << c.second;
    }
}

TEST_F(CpuTest, CodeChangedUnderABlockThatRanIsFoundWhateverChangesIt) {
    // The routine at 0x80004000 stores its r3 at kResult. The caller runs it, changes memory
    // under it without telling the instruction cache, and runs it again: a block that ran
    // before, and runs again unchanged in the cached view, is compared with memory again
    // whatever wrote memory, and its fetch faults.
    constexpr u32 kStmwR29 = 0xBFA60000;  // stmw r29, 0(r6)
    constexpr u32 kStswiR29 = 0x7FA645AA; // stswi r29, r6, 8
    constexpr u32 kNop = 0x60000000;
    constexpr u32 kMflrR28 = 0x7F8802A6;
    constexpr u32 kMtlrR28 = 0x7F8803A6;
    const std::string stale = "instruction fetch from 0x80004000: the instruction 0x38600001 in "
                              "the data cache is 0x38600002 in memory";
    struct Case {
        const char* what;
        u32 store;        // through the uncached view of the routine, r29 to r31 its new words
        bool host_writes; // memory written by the host at the first retrace, as a device does
    } const cases[] = {
        {"a multiple store", kStmwR29, false},
        {"a string store", kStswiR29, false},
        {"the host, between two runs of the block", kNop, true},
    };
    for (const Case& c : cases) {
        sim::Machine machine;
        sim::MachineScope in(machine);
        const auto put = [&machine](u32 addr, std::initializer_list<u32> words) {
            for (const u32 w : words) {
                store_be32(machine.memory().cpu(addr, 4), w);
                addr += 4;
            }
        };
        put(0x80004000, {li(3, 1), stw(3, 4), kBlr});
        // The caller calls the routine, stores, and calls it again; where the host writes, it
        // calls the routine until the frame after the write ends the run.
        put(kEntry, {kMflrR28, lis(4, 0x8000), ori(4, 0x2000), lis(5, 0x8000), ori(5, 0x4000),
                     lis(6, 0xC000), ori(6, 0x4000), lis(29, 0x3860), ori(29, 2), lis(30, 0x9064),
                     lis(31, 0x4E80), ori(31, 0x0020), mtctr(5), kBctrl, c.store, mtctr(5), kBctrl,
                     c.host_writes ? b(-2) : kMtlrR28, kBlr});
        machine.on_retrace([&] {
            if (c.host_writes && machine.clock().frame() == 1) {
                put(0xC0004000, {li(3, 2)});
            }
            if (machine.clock().frame() == 2) {
                throw sim::RunEnd{0};
            }
        });
        std::string fault;
        try {
            sim::cpu::run(machine, kEntry, 10000);
        } catch (const sim::MachineFault& f) {
            fault = f.what();
        } catch (const sim::RunEnd&) {
        }
        EXPECT_EQ(fault.substr(0, stale.size()), stale) << c.what;
    }
}

TEST_F(CpuTest, DataBesideCodeOnItsPageIsStoredAndTheCodeRunsOn) {
    // A loop that counts in a word on its own code's page, 1000 times: the stores land and the
    // loop's blocks run on, however often the page is written.
    constexpr u32 kCounter = kEntry + 0x100;
    constexpr u32 kAddicDotR5 = 0x34A5FFFF; // addic. r5, r5, -1
    place(kCounter, {0});
    EXPECT_EQ(fault_of({lis(4, 0x8000), ori(4, 0x3100), li(5, 1000), lwz(3, 4), addi(3, 3, 1),
                        stw(3, 4), kAddicDotR5, bne(-4), kBlr}),
              "");
    EXPECT_EQ(word(kCounter), 1000u);
}

TEST_F(CpuTest, WatchedInstructionsRunWhereTheProgramRunsThem) {
    // Instructions the processor carries out itself, one after another, and one that a branch
    // passes over on the second pass of a loop (where the block before it does not end at it).
    EXPECT_EQ(fault_of({lis(4, 0x8000), ori(4, 0x2000), li(3, 0x1234), li(5, 0x5678),
                        mtspr(kSrr0, 3), mfspr(6, kSrr0), mtspr(kSrr1, 5), mfspr(7, kSrr1),
                        stw(6, 4), stw_at(7, 4, 4), kBlr}),
              "");
    EXPECT_EQ(word(kResult), 0x1234u);
    EXPECT_EQ(word(kResult + 4), 0x5678u);
    EXPECT_EQ(fault_of({lis(4, 0x8000), ori(4, 0x2000), li(8, 0x99), mtspr(kSrr0, 8), li(9, 0),
                        li(3, 7), cmpwi(9, 0), bne(2), mfspr(3, kSrr0), stw(3, 4), addi(4, 4, 4),
                        addi(9, 9, 1), cmpwi(9, 2), blt(-8), kBlr}),
              "");
    EXPECT_EQ(word(kResult), 0x99u);
    EXPECT_EQ(word(kResult + 4), 7u);
}

TEST_F(CpuTest, MemoryGetsTheWatchedInstructionsBackWhenTheirLinesAreWrittenBack) {
    // The program reads the time base (an instruction the processor carries out itself) and
    // stores the value in the same line as that instruction, which the processor runs from the
    // cached view; the line is written back by dcbst during the run, or by the run's end. Memory
    // holds the program's own words either way.
    constexpr u32 kDcbstR4 = 0x7C00206C; // dcbst 0, r4
    constexpr u32 kNop = 0x60000000;
    for (const u32 write_back : {kDcbstR4, kNop}) {
        place(kEntry + 0x1C, {0});
        EXPECT_EQ(fault_of({mftb(3, kTbl), lis(4, 0x8000), ori(4, 0x301C), li(5, 1), stw(5, 4),
                            write_back, kBlr}),
                  "");
        EXPECT_EQ(word(kEntry), mftb(3, kTbl)) << std::hex << word(kEntry);
        EXPECT_EQ(word(kEntry + 0x1C), 1u);
    }
}

TEST_F(CpuTest, StoresThroughTheUncachedViewOfACodePageLandWhole) {
    // The program stores a byte, a half word and a word through the uncached view of its own
    // page: each lands in memory as the console's bus writes it, the byte and the half word
    // each over the 8 bytes around it (sim/cpu/cpu.cpp), the word then exact.
    place(kEntry, {lis(4, 0xC000), ori(4, 0x3800), li(3, 0x12), 0x98640000 /* stb r3, 0(r4) */,
                   li(3, 0x3456), 0xB0640002 /* sth r3, 2(r4) */, lis(3, 0x789A), ori(3, 0xBCDE),
                   stw_at(3, 4, 4), kBlr});
    EXPECT_EQ(fault_of({}), "");
    EXPECT_EQ(word(0x80003800), 0x00003456u) << std::hex << word(0x80003800);
    EXPECT_EQ(word(0x80003804), 0x789ABCDEu) << std::hex << word(0x80003804);
}

TEST_F(CpuTest, TranslationIsOnAsTheConsoleHasItAndBatsOfItsMapAreTaken) {
    // mfmsr shows translation on; BATs written as the console maps memory (lower words first,
    // then upper; MEM1 and MEM2 cached, then uncached, 256 MiB each; an invalidated pair) run on;
    // the program stores its machine state and returns.
    EXPECT_EQ(fault_of({li(3, 0x2),
                        mtspr(537, 3),
                        lis(3, 0x8000),
                        ori(3, 0x1FFE),
                        mtspr(536, 3),
                        li(3, 0x2A),
                        mtspr(539, 3),
                        lis(3, 0xC000),
                        ori(3, 0x1FFE),
                        mtspr(538, 3),
                        lis(3, 0x1000),
                        ori(3, 0x2),
                        mtspr(569, 3),
                        lis(3, 0x9000),
                        ori(3, 0x1FFE),
                        mtspr(568, 3),
                        li(3, 0),
                        mtspr(540, 3),
                        mfmsr(5),
                        lis(6, 0x8000),
                        ori(6, 0x2000),
                        stw(5, 6),
                        kBlr}),
              "");
    EXPECT_EQ(word(kResult) & 0x30u, 0x30u) << std::hex << word(kResult);
}

TEST_F(CpuTest, TheFrontEndsArePolledWhileAFrameIsUnderWay) {
    // A frame longer than any run: the program spins in it, and the busy hooks come all the
    // same (one ends the run here, as a front end's quit does).
    place(kEntry, {b(0)});
    int polls = 0;
    m.on_busy([&] {
        if (++polls == 2) {
            throw sim::RunEnd{7};
        }
    });
    m.on_retrace([] { throw sim::RunEnd{1}; });
    try {
        sim::cpu::run(m, kEntry, u64{1} << 40);
        ADD_FAILURE() << "the program returned";
    } catch (const sim::RunEnd& end) {
        EXPECT_EQ(end.status, 7);
    }
    EXPECT_EQ(m.clock().frame(), 0u);
}

TEST_F(CpuTest, EachFrameGetsItsBudgetThenTheRetrace) {
    // Three instructions a pass, each pass storing its count (through the uncached view: the
    // retrace reads memory while the program runs).
    place(kEntry, {lis(4, 0xC000), ori(4, 0x2000), addi(3, 3, 1), stw(3, 4), kBackOne});
    std::vector<u32> counts;
    m.on_retrace([&] {
        counts.push_back(word(kResult));
        if (counts.size() == 3) {
            throw sim::RunEnd{0};
        }
    });
    EXPECT_THROW(sim::cpu::run(m, kEntry, 3000), sim::RunEnd);
    ASSERT_EQ(counts.size(), 3u);
    // About 1000 passes a frame; a frame ends at the block that spends its budget.
    for (size_t i = 0; i < counts.size(); ++i) {
        EXPECT_NEAR(counts[i], 1000 * (i + 1), 3) << i;
    }
    EXPECT_EQ(m.clock().frame(), 3u);
}

// The time base at a quarter of the bus clock: 60.75 M ticks a second of virtual time, one
// tick every 12 processor cycles, whatever a frame's budget.
constexpr double kTicksPerUs = 60.75;

TEST_F(CpuTest, TheTimeBaseFollowsVirtualTime) {
    // Reads the time base (upper, lower, upper again until both upper reads agree) and stores
    // it at kResult (uncached), over and over.
    place(kEntry, {lis(6, 0xC000), ori(6, 0x2000), mftb(5, kTbu), mftb(3, kTbl), mftb(4, kTbu),
                   cmpw(4, 5), bne(-4), stw_at(3, 6, 4), stw_at(4, 6, 0), b(-7)});
    struct Seen {
        u64 tb;
        u64 us;
    };
    std::vector<Seen> seen;
    m.sleep_us(1'000'000);
    m.on_retrace([&] {
        seen.push_back({u64{word(kResult)} << 32 | word(kResult + 4), m.clock().now_us()});
        if (seen.size() == 4) {
            throw sim::RunEnd{0};
        }
    });
    // A small budget: the frames pass quickly, virtual time as at full speed.
    EXPECT_THROW(sim::cpu::run(m, kEntry, 200000), sim::RunEnd);
    for (size_t i = 0; i < seen.size(); ++i) {
        // The last read of each frame, read at its own cycle, at most two of the loop's passes
        // (16 cycles, 5 ticks each at this budget) before its end: the one it is in and the
        // one the frame ends in, before its stores.
        const double expected = static_cast<double>(seen[i].us) * kTicksPerUs;
        EXPECT_NEAR(static_cast<double>(seen[i].tb), expected, 82) << i;
    }
}

TEST_F(CpuTest, TimeBaseAndDecrementerTakeWhatIsWritten) {
    // TBL then TBU written, then read back; DEC written, 12,000 cycles of a counted loop,
    // then read.
    place(kEntry, {lis(6, 0x8000), ori(6, 0x2000), li(3, 0xFFF0), li(4, 1), mtspr(kTblWrite, 3),
                   mtspr(kTbuWrite, 4), mftb(7, kTbu), mftb(8, kTbl), stw_at(7, 6, 0),
                   stw_at(8, 6, 4), lis(3, 1), mtspr(kDec, 3), li(9, 6000), mtctr(9),
                   0x42000000 /* bdnz to itself */, mfspr(10, kDec), stw_at(10, 6, 8),
                   // SRR0 and SRR1 hold what is written.
                   li(11, 0x1234), mtspr(kSrr0, 11), li(12, 0x5678), mtspr(kSrr1, 12),
                   mfspr(13, kSrr0), mfspr(14, kSrr1), stw_at(13, 6, 12), stw_at(14, 6, 16),
                   // The order that cannot carry into TBU between the writes: TBL 0, TBU, TBL.
                   // Writing TBL leaves TBU as it is.
                   li(3, 0), mtspr(kTblWrite, 3), li(4, 7), mtspr(kTbuWrite, 4), li(3, 0x100),
                   mtspr(kTblWrite, 3), mftb(15, kTbu), stw_at(15, 6, 20), kBlr});
    EXPECT_EQ(fault_of({}), "");
    EXPECT_EQ(word(kResult), 1u);
    EXPECT_EQ(word(kResult + 20), 7u);
    EXPECT_LE(word(kResult + 4) - 0xFFFFFFF0u, 2u) << std::hex << word(kResult + 4);
    // 6,000 passes of one instruction: 500 ticks.
    EXPECT_NEAR(static_cast<double>(word(kResult + 8)), 0x10000 - 500, 2);
    EXPECT_EQ(word(kResult + 12), 0x1234u);
    EXPECT_EQ(word(kResult + 16), 0x5678u);
}

TEST_F(CpuTest, TheDecrementerExceptionRunsTheHandlerAndRfiReturns) {
    // The handler: counts in r20, stores SRR0, SRR1 and its own machine state, sets the
    // decrementer again (r21 ticks) and returns.
    place(0x80000900,
          {addi(20, 20, 1), mfspr(22, kSrr0), mfspr(23, kSrr1), mfmsr(24), stw_at(22, 6, 8),
           stw_at(23, 6, 12), stw_at(24, 6, 16), mtspr(kDec, 21), kRfi});
    // The program: DEC 100 ticks, EE off until the decrementer has passed zero, then on: the
    // exception waited and is taken at once. Then it waits for 10 in all, turns EE off and
    // returns.
    place(kEntry, {lis(6, 0x8000),
                   ori(6, 0x2000),
                   mfmsr(3),
                   kClearEe,
                   mtmsr(3),
                   li(20, 0),
                   li(21, 100),
                   mtspr(kDec, 21),
                   /* wait */ mfspr(3, kDec),
                   cmpwi(3, 0),
                   0x4080FFF8 /* bge wait */,
                   stw_at(20, 6, 0),
                   mfmsr(3),
                   ori(3, 0x8000),
                   mtmsr(3),
                   stw_at(20, 6, 4),
                   /* loop */ cmpwi(20, 10),
                   blt(-1),
                   mfmsr(3),
                   kClearEe,
                   mtmsr(3),
                   stw_at(20, 6, 20),
                   kBlr});
    EXPECT_EQ(fault_of({}), "");
    EXPECT_EQ(word(kResult), 0u);     // none while EE was off
    EXPECT_EQ(word(kResult + 4), 1u); // the waiting one, as EE came on
    EXPECT_EQ(word(kResult + 20), 10u);
    // The last one interrupted the loop at its compare or its branch, EE on in SRR1 and off
    // in the handler.
    EXPECT_GE(word(kResult + 8), kEntry + 16 * 4);
    EXPECT_LE(word(kResult + 8), kEntry + 17 * 4);
    // Translation on in SRR1 as the program ran, off in the handler.
    EXPECT_EQ(word(kResult + 12) & 0xA030u, 0xA030u) << std::hex << word(kResult + 12);
    EXPECT_EQ(word(kResult + 16) & 0x8030u, 0u);
}

TEST_F(CpuTest, AResetPressTakesTheExternalInterruptOnceUnmasked) {
    // The handler counts in r20 and clears the cause; the program unmasks the Reset switch's
    // interrupt, turns EE on and spins, storing the count (uncached).
    place(0x80000500, {addi(20, 20, 1), lis(9, 0xCC00), ori(9, 0x3000), li(10, 2),
                       stw(10, 9) /* PI_INTSR */, mfspr(22, kSrr0), kRfi});
    place(kEntry, {li(20, 0), lis(9, 0xCC00), ori(9, 0x3004), li(10, 2), stw(10, 9), mfmsr(3),
                   ori(3, 0x8000), mtmsr(3), lis(6, 0xC000), ori(6, 0x2000), stw(20, 6), b(-1)});
    std::vector<u32> counts;
    m.on_retrace([&] {
        counts.push_back(word(kResult));
        m.reset_down = m.clock().frame() >= 2; // pressed from the second retrace on, held
        if (counts.size() == 5) {
            throw sim::RunEnd{0};
        }
    });
    EXPECT_THROW(sim::cpu::run(m, kEntry, 10000), sim::RunEnd);
    EXPECT_EQ(counts, (std::vector<u32>{0, 0, 1, 1, 1}));
}

TEST_F(CpuTest, TheDecrementerExceptionComesAsItPassesZero) {
    // DEC 1,000 with EE on: the exception comes as DEC goes from 0 to -1, 1,001 ticks after the
    // write, not at 0. The handler's first instruction reads DEC (within the same tick) and
    // stores it, then sets r20; the program waits for r20 and returns.
    place(0x80000900, {mfspr(22, kDec), stw_at(22, 6, 0), li(20, 1), kRfi});
    EXPECT_EQ(
        fault_of({lis(6, 0x8000), ori(6, 0x2000), li(20, 0), li(3, 1000), mtspr(kDec, 3), mfmsr(3),
                  ori(3, 0x8000), mtmsr(3), cmpwi(20, 0), 0x4182FFFC /* beq -1 */, kBlr}),
        "");
    EXPECT_EQ(word(kResult), 0xFFFFFFFFu) << std::hex << word(kResult);
}

TEST_F(CpuTest, AWaitingExternalInterruptIsTakenBeforeTheDecrementer) {
    // Both wait while EE is off: the decrementer has passed zero and the Reset switch, pressed at
    // the first retrace, has raised its unmasked cause. As EE comes on, the external interrupt
    // goes first (it outranks the decrementer), then the decrementer's. Each handler stores its
    // vector's number at r20 and moves r20 on.
    place(0x80000500, {li(21, 5), stw(21, 20), addi(20, 20, 4), lis(9, 0xCC00), ori(9, 0x3000),
                       li(10, 2), stw(10, 9) /* PI_INTSR */, kRfi});
    place(0x80000900, {li(21, 9), stw(21, 20), addi(20, 20, 4), kRfi});
    m.on_retrace([this] { m.reset_down = true; });
    place(kEntry,
          {mfmsr(3),        kClearEe,
           mtmsr(3),        lis(20, 0x8000),
           ori(20, 0x2000), li(3, 10),
           mtspr(kDec, 3),  lis(9, 0xCC00),
           ori(9, 0x3004),  li(10, 2),
           stw(10, 9),      lis(4, 1),
           mtctr(4),        0x42000000 /* bdnz to itself: 65,536 cycles, frames of 10,000 */,
           mfmsr(3),        ori(3, 0x8000),
           mtmsr(3),        li(4, 3000),
           mtctr(4),        0x42000000,
           mfmsr(3),        kClearEe,
           mtmsr(3),        kBlr});
    sim::cpu::run(m, kEntry, 10000);
    EXPECT_EQ(word(kResult), 5u);
    EXPECT_EQ(word(kResult + 4), 9u);
    EXPECT_EQ(word(kResult + 8), 0u);
}

TEST_F(CpuTest, DecrementerExceptionsComeAtItsRate) {
    // A handler that counts in r20 and sets 1,000 ticks again; the program spins with EE on.
    place(0x80000900, {addi(20, 20, 1), mtspr(kDec, 21), kRfi});
    place(kEntry, {li(20, 0), li(21, 1000), mtspr(kDec, 21), mfmsr(3), ori(3, 0x8000), mtmsr(3),
                   lis(6, 0x8000), ori(6, 0x2000), stw(20, 6), b(-1)});
    m.on_retrace([&] { throw sim::RunEnd{0}; });
    EXPECT_THROW(sim::cpu::run(m, kEntry), sim::RunEnd);
    // A frame of 16,683 us: 1,013,492 ticks, a thousand and some at each interrupt.
    EXPECT_NEAR(word(kResult), 1013, 3);
}

TEST_F(CpuTest, TheDecrementerAtAClosedVectorReturnsAndRunsOnFromMinusOne) {
    // The program sets DEC 10 ticks, turns EE on, spins 5,000 turns (some 400 ticks), reads DEC
    // and SRR0, stores them and returns: the exception was taken at the rfi and came back.
    place(0x80000900, {kRfi});
    const u32 loop = kEntry + 24;
    EXPECT_EQ(fault_of({li(3, 10), mtspr(kDec, 3), li(4, 5000), mtctr(4), mfmsr(3), ori(3, 0x8000),
                        mtmsr(3), 0x42000000 /* bdnz to itself */, mfspr(5, kDec), mfspr(6, kSrr0),
                        lis(7, 0x8000), ori(7, 0x2000), stw(5, 7), stw_at(6, 7, 4), kBlr}),
              "");
    EXPECT_GT(word(kResult), 0xFFFF0000u); // a few hundred ticks below -1
    EXPECT_GE(word(kResult + 4), loop);
    EXPECT_LE(word(kResult + 4), loop + 4);
}

TEST_F(CpuTest, IosAcknowledgesARequestTenMicrosecondsAfterTheSend) {
    // The program sends the request at physical 0x00100000 (a command IOS does not have), reads
    // the control register and the record's result word at once, then waits for the
    // acknowledgement and stores the time base ticks it took. Right after the send, neither the
    // acknowledgement nor the answer is there: a program that reads the reply then sees the
    // word as it left it.
    store_be32(m.memory().cpu(0xC0100000, 4), 8);
    store_be32(m.memory().cpu(0xC0100004, 4), 0xDEADBEEF);
    EXPECT_EQ(fault_of({lis(9, 0xCD00),
                        lis(3, 0x0010),
                        stw(3, 9),
                        li(4, 1),
                        stw_at(4, 9, 4),
                        lwz(5, 9) | 4,
                        lis(10, 0xC010),
                        lwz(11, 10) | 4,
                        mftb(6, kTbl),
                        lwz(7, 9) | 4,
                        0x70E70002 /* andi. r7, r7, 2 */,
                        0x4182FFF8 /* beq -2 */,
                        mftb(8, kTbl),
                        0x7D064050 /* subf r8, r6, r8 */,
                        lis(12, 0x8000),
                        ori(12, 0x2000),
                        stw(5, 12),
                        stw_at(11, 12, 4),
                        stw_at(8, 12, 8),
                        kBlr}),
              "");
    EXPECT_EQ(word(kResult) & 0x3u, 0x1u) << "sent, not acknowledged";
    EXPECT_EQ(word(kResult + 4), 0xDEADBEEFu);
    // 10 us, less the register reads before the first time base read: some 607 ticks.
    EXPECT_NEAR(static_cast<double>(word(kResult + 8)), 10 * kTicksPerUs, 40);
}

TEST_F(CpuTest, AWaitForAFlagEndsAtTheDisplayInterruptsLine) {
    // The handler sets r20 and clears display interrupt 0; the program enables it at line 100
    // of the first field, unmasks the video cause, turns EE on and loops until r20 is set, then
    // stores the time base and returns.
    place(0x80000500, {li(20, 1), lis(9, 0xCC00), ori(9, 0x2030), li(10, 0), stw(10, 9), kRfi});
    EXPECT_EQ(fault_of({li(20, 0),
                        lis(9, 0xCC00),
                        ori(9, 0x2030),
                        lis(10, 0x1064),
                        ori(10, 1),
                        stw(10, 9),
                        lis(9, 0xCC00),
                        ori(9, 0x3004),
                        li(10, 0x100),
                        stw(10, 9),
                        mfmsr(3),
                        ori(3, 0x8000),
                        mtmsr(3),
                        cmpwi(20, 0),
                        0x4182FFFC /* beq -1 */,
                        mftb(5, kTbl),
                        lis(7, 0x8000),
                        ori(7, 0x2000),
                        stw(5, 7),
                        kBlr}),
              "");
    // Line 100 starts at half-line 198 of the field's 525, in a field of 16,683 us: 198 / 525
    // of it, 382,241 ticks.
    EXPECT_NEAR(word(kResult), 16'683 * 198 / 525 * 60.75, 100);
}

} // namespace
