#include "common/dol.h"

#include "sim/fault.h"
#include "tests/common/images/image_fixture.h"

namespace {

using namespace images_test;
using namespace dol;
using Record = std::vector<std::string>;

struct DolTest : ImageTest {};

TEST_F(DolTest, PlacesSlotsInSlotOrderWithARetraceBeforeEachCopy) {
    DolImage d;
    // File order differs from slot order: the loader goes by slots, text before data.
    d.sections = {
        {false, 10, 0x80006000, pattern(0x20, 1)},
        {true, 6, 0x90100000, pattern(0x40, 2)},
        {false, 0, 0xC0005000, pattern(0x18, 3)},
        {true, 0, 0x80004000, pattern(0x24, 4)},
    };
    d.bss_addr = 0x80007000;
    d.bss_size = 0x80;
    d.entry = 0x80004010;
    fill(0x80007000, 0x90, 0xAA);

    EXPECT_EQ(load_dol_image(place(d.build())), 0x80004010u);

    EXPECT_EQ(memory(0x80004000, 0x24), d.sections[3].bytes);
    EXPECT_EQ(memory(0x90100000, 0x40), d.sections[1].bytes);
    EXPECT_EQ(memory(0xC0005000, 0x18), d.sections[2].bytes); // as stored, no translation
    EXPECT_EQ(memory(0x80006000, 0x20), d.sections[0].bytes);
    EXPECT_EQ(memory(0x80007000, 0x80), Bytes(0x80, 0));
    EXPECT_EQ(memory(0x80007080, 0x10), Bytes(0x10, 0xAA));
    // Each line, then one retrace, then the instruction cache dropped before a text copy and
    // the data cache written back after every copy (the processor fetches the text from
    // memory); the region last, with a full flush.
    EXPECT_EQ(record(), (Record{
                            "loading text section 0 @ 0x80004000 (0x00000024 bytes)",
                            "vsync",
                            "ICInvalidateRange 0x80004000 0x00000024",
                            "DCFlushRangeNoSync 0x80004000 0x00000024",
                            "loading text section 6 @ 0x90100000 (0x00000040 bytes)",
                            "vsync",
                            "ICInvalidateRange 0x90100000 0x00000040",
                            "DCFlushRangeNoSync 0x90100000 0x00000040",
                            "loading data section 0 @ 0xc0005000 (0x00000018 bytes)",
                            "vsync",
                            "DCFlushRangeNoSync 0xc0005000 0x00000018",
                            "loading data section 10 @ 0x80006000 (0x00000020 bytes)",
                            "vsync",
                            "DCFlushRangeNoSync 0x80006000 0x00000020",
                            "clearing bss",
                            "vsync",
                            "DCFlushRange 0x80007000 0x00000080",
                        }));
}

TEST_F(DolTest, EmptyAndUnusedSlotsPlaceNothing) {
    struct Case {
        const char* what;
        u32 addr;
        u32 size;
    };
    // A slot is skipped for size 0 or an address up to 0xFF, whatever its other words hold.
    const Case cases[] = {
        {"size 0", 0x80004000, 0},    {"address 0", 0, 0x20}, {"address 1", 1, 0x20},
        {"address 0xFF", 0xFF, 0x20}, {"all words 0", 0, 0},
    };
    for (const Case& c : cases) {
        power_on();
        Bytes b = DolImage{{}, 0x80007000, 0x40, 0x80004000}.build();
        for (u32 i = 0; i < TEXT_SLOTS; ++i) {
            put32(b, TEXT_OFFSETS + 4 * i, 0xFFFFFF00);
            put32(b, TEXT_ADDRESSES + 4 * i, c.addr);
            put32(b, TEXT_SIZES + 4 * i, c.size);
        }
        for (u32 i = 0; i < DATA_SLOTS; ++i) {
            put32(b, DATA_OFFSETS + 4 * i, 0xFFFFFF00);
            put32(b, DATA_ADDRESSES + 4 * i, c.addr);
            put32(b, DATA_SIZES + 4 * i, c.size);
        }
        fill(0x80007000, 0x40, 0xAA);
        EXPECT_EQ(load_dol_image(place(b)), 0x80004000u) << c.what;
        EXPECT_EQ(record(), (Record{"clearing bss", "vsync", "DCFlushRange 0x80007000 0x00000040"}))
            << c.what;
        EXPECT_EQ(memory(0x80007000, 0x40), Bytes(0x40, 0)) << c.what;
    }
}

TEST_F(DolTest, ARegionOfZeroBytesAtZeroIsStillCleared) {
    // Both words 0: the clear and its flush happen, over no bytes.
    EXPECT_EQ(load_dol_image(place(DolImage{{}, 0, 0, 0x80003100}.build())), 0x80003100u);
    EXPECT_EQ(record(), (Record{"clearing bss", "vsync", "DCFlushRange 0x00000000 0x00000000"}));
}

TEST_F(DolTest, AddressAboveTheSkipLimitIsLoadedAndCrashesOutsideRam) {
    // 0x100 is above the skip limit, so the slot is loaded: as a processor address it is no
    // RAM, and the console crashes in the instruction-cache operation.
    DolImage d;
    d.sections = {{true, 0, 0x100, pattern(0x20, 1)}};
    EXPECT_THROW(load_dol_image(place(d.build())), sim::MachineFault);
    EXPECT_EQ(record(),
              (Record{"loading text section 0 @ 0x00000100 (0x00000020 bytes)", "vsync"}));
}

TEST_F(DolTest, NullImageDoesNothing) {
    EXPECT_EQ(load_dol_image(0), 0u);
    EXPECT_EQ(record(), Record{});
}

TEST_F(DolTest, CopiesAreCorrectForOverlappingRanges) {
    struct Case {
        const char* what;
        u32 destination;
    };
    // The section's bytes lie at LOAD_BUFFER + 0x100; each destination overlaps them.
    const Case cases[] = {
        {"destination 8 bytes above its source", LOAD_BUFFER + 0x108},
        {"destination 8 bytes below its source", LOAD_BUFFER + 0xF8},
        {"destination in the uncached view, above", LOAD_BUFFER + UNCACHED_OFFSET + 0x110},
    };
    for (const Case& c : cases) {
        power_on();
        DolImage d;
        d.sections = {{false, 0, c.destination, pattern(0x40, 9)}};
        load_dol_image(place(d.build()));
        EXPECT_EQ(memory(c.destination, 0x40), pattern(0x40, 9)) << c.what;
    }
}

TEST_F(DolTest, LaterSlotsAndTheRegionOverwriteEarlierOnes) {
    DolImage d;
    d.sections = {
        {true, 0, 0x80004000, Bytes(0x20, 0x11)},
        {false, 0, 0x80004010, Bytes(0x20, 0x22)},
        {false, 1, 0x80004020, Bytes(0x20, 0x33)},
    };
    d.bss_addr = 0x80004038;
    d.bss_size = 0x10;
    load_dol_image(place(d.build()));
    // Text, then data in slot order, then the clear: each wins over what came before.
    Bytes expected(0x10, 0x11);
    expected.insert(expected.end(), 0x10, 0x22);
    expected.insert(expected.end(), 0x18, 0x33);
    expected.insert(expected.end(), 0x10, 0x00);
    EXPECT_EQ(memory(0x80004000, 0x48), expected);
}

} // namespace
