// The processor's data cache, as a program for the console meets it (samples/cache.c, one case
// a run): IOS reads memory, so a request record not written back is seen as memory held it; a
// reply is seen only once its line is dropped; dcbi loses the stores of a line; a store through
// the uncached view is seen through the cached one only after dcbi; dcbz zeroes the cached line
// only; code placed through the cached view runs once it is written back and the instruction
// cache told.
#include "platform/ios.h"
#include "platform/memory.h"
#include "samples/cache.h"
#include "sim/cpu/cpu.h"
#include "sim/fault.h"
#include "sim/machine.h"
#include "tests/sim/cpu/cpu_program.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

struct Outcome {
    u32 first = 0;
    u32 second = 0;
    std::string fault;
};

Outcome run_case(u32 which) {
    sim::Machine m;
    sim::MachineScope scope(m);
    const auto entry = cpu_program::hand_over(std::string(SAMPLES_DIR) + "/cache.elf");
    if (!entry) {
        ADD_FAILURE() << "cannot read cache.elf";
        return {};
    }
    store_be32(mem_ptr(CACHE_CASE, 4), which);
    Outcome o;
    try {
        sim::cpu::run(m, *entry);
    } catch (const sim::MachineFault& f) {
        o.fault = f.what();
    }
    o.first = load_be32(mem_ptr(CACHE_RESULTS, 4));
    o.second = load_be32(mem_ptr(CACHE_RESULTS + 4, 4));
    return o;
}

TEST(DataCache, TheProgramSeesWhatTheConsolesCacheRulesGive) {
    // Any descriptor the open gives.
    constexpr u32 kDescriptor = 0xFFFFFFFF;
    struct Case {
        const char* what;
        u32 which;
        u32 first; // kDescriptor: a descriptor, 0 or more
        u32 second;
        std::string fault; // the start of the machine fault the run ends with
    } const cases[] = {
        {"a record not written back: IOS reads zeros, a command it refuses",
         CACHE_REQUEST_NOT_STORED, static_cast<u32>(IPC_EINVAL), 0, ""},
        {"the record written back: the open succeeds", CACHE_REQUEST_STORED, kDescriptor, 0, ""},
        {"the reply read without dropping the record's line: the word as the program stored it",
         CACHE_REPLY_NOT_INVALIDATED, CACHE_NO_ANSWER, 0, ""},
        {"dcbi drops the line's store: both views read what was written back",
         CACHE_DCBI_DROPS_THE_STORE, 0xAAAAAAAA, 0xAAAAAAAA, ""},
        {"an uncached store: the cached view sees it after dcbi", CACHE_UNCACHED_STORE, 0,
         0xCCCCCCCC, ""},
        {"dcbz zeroes the cached line, which reaches memory when written back", CACHE_DCBZ,
         0xAAAAAAAA, 0, ""},
        {"code written back and the instruction cache told: it runs", CACHE_CODE_STORED,
         CACHE_PLACED_ANSWER, 0, ""},
        {"code not written back: the fetch reads memory", CACHE_CODE_NOT_STORED, 0, 0,
         "instruction fetch from 0x80100400: the instruction 0x38600077 in the data cache is "
         "0x00000000 in memory"},
    };
    for (const Case& c : cases) {
        const Outcome o = run_case(c.which);
        EXPECT_EQ(o.fault.substr(0, c.fault.size()), c.fault) << c.what;
        EXPECT_EQ(o.fault.empty(), c.fault.empty()) << c.what << ": " << o.fault;
        if (c.first == kDescriptor) {
            EXPECT_LT(static_cast<s32>(o.first), 32) << c.what;
            EXPECT_GE(static_cast<s32>(o.first), 0) << c.what;
        } else {
            EXPECT_EQ(o.first, c.first) << std::hex << c.what << ": 0x" << o.first;
        }
        EXPECT_EQ(o.second, c.second) << std::hex << c.what << ": 0x" << o.second;
    }
}

} // namespace
