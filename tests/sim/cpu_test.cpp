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
    } const cases[] = {
        {{lis(4, 0x7000), stw(3, 4)},
         "store to 0x70000000 (4 bytes), outside RAM and the hardware registers, by the "
         "instruction 0x90640000 at 0x80003004"},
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
        // mftb: the emulator has no timebase; the block stops before it runs.
        {{li(3, 1), 0x7C6C42E6},
         "the instruction 0x7C6C42E6 at 0x80003004 reads or sets the timebase or the "
         "decrementer, which the emulated processor does not have"},
    };
    for (const Case& c : cases) {
        sim::Machine m;
        sim::MachineScope scope(m);
        u32 at = kEntry;
        for (const u32 w : c.code) {
            store_be32(m.memory().cpu(at, 4), w);
            at += 4;
        }
        try {
            sim::cpu::run(m, kEntry);
            ADD_FAILURE() << "no fault: " << c.report;
        } catch (const sim::MachineFault& f) {
            EXPECT_EQ(std::string(f.what()).substr(0, c.report.size()), c.report);
        }
    }
}

TEST_F(CpuTest, CodeWrittenThroughOneViewRunsFreshThroughTheOther) {
    // The routine at physical 0x4000 stores its r3 at kResult. The caller runs it, rewrites its
    // first instruction through the write view, and runs it again through the run view.
    struct Case {
        u16 run_view;
        u16 write_view;
    } const cases[] = {{0x8000, 0xC000}, {0xC000, 0x8000}, {0x8000, 0x8000}, {0xC000, 0xC000}};
    for (const Case& c : cases) {
        place(0x80004000, {li(3, 1), stw(3, 4), kBlr});
        place(kEntry, {kMflrR30, lis(4, 0x8000), ori(4, 0x2000), lis(5, c.run_view), ori(5, 0x4000),
                       mtctr(5), kBctrl, lis(6, c.write_view), ori(6, 0x4000), lis(7, 0x3860),
                       ori(7, 2), stw(7, 6), mtctr(5), kBctrl, kMtlrR30, kBlr});
        EXPECT_EQ(fault_of({}), "");
        EXPECT_EQ(word(kResult), 2u)
            << std::hex << "run 0x" << c.run_view << ", write 0x" << c.write_view;
    }
}

TEST_F(CpuTest, EachFrameGetsItsBudgetThenTheRetrace) {
    // Three instructions a pass, each pass storing its count.
    place(kEntry, {lis(4, 0x8000), ori(4, 0x2000), addi(3, 3, 1), stw(3, 4), kBackOne});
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

} // namespace
