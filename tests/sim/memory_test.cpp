#include "sim/memory.h"

#include "platform/memory.h"
#include "sim/fault.h"

#include <gtest/gtest.h>

namespace {

TEST(Memory, AliasesShareOneStore) {
    sim::Memory mem;
    store_be32(mem.cpu(0x80001000, 4), 0x11223344);
    // The uncached segment and the physical address reach the same bytes as the cached one.
    EXPECT_EQ(load_be32(mem.cpu(0xC0001000, 4)), 0x11223344u);
    EXPECT_EQ(load_be32(*mem.phys(0x00001000, 4)), 0x11223344u);
    store_be32(mem.cpu(0xD3FFFFFC, 4), 0xCAFEBABE);
    EXPECT_EQ(load_be32(mem.cpu(0x93FFFFFC, 4)), 0xCAFEBABEu);
    EXPECT_EQ(load_be32(*mem.phys(0x13FFFFFC, 4)), 0xCAFEBABEu);
}

TEST(Memory, AccessOutsideRamIsAMachineFault) {
    sim::Memory mem;
    struct Case {
        u32 addr;
        u32 len;
    };
    // Past the end of each bank, across the end, the hole between the banks, physical and
    // hardware addresses: none of them is RAM for the processor.
    const Case cases[] = {{0x81800000, 1},         {0x817FFFFF, 2}, {0x94000000, 4},
                          {0x8C000000, 4},         {0x00001000, 4}, {0xCC003000, 4},
                          {0x80000000, 0xFFFFFFFF}};
    for (const Case& c : cases) {
        EXPECT_THROW(mem.cpu(c.addr, c.len), sim::MachineFault) << std::hex << c.addr;
    }
    EXPECT_FALSE(mem.phys(0x01800000, 1));
    EXPECT_FALSE(mem.phys(0x13FFFFFF, 2));
    EXPECT_NO_THROW(mem.cpu(0x817FFFFF, 1));
}

TEST(Memory, FreshMachineMemoryIsZero) {
    sim::Memory mem;
    const u8* p = mem.cpu(0x92000000, 4096);
    for (int i = 0; i < 4096; ++i) {
        ASSERT_EQ(p[i], 0);
    }
}

} // namespace
