#include "common/elf.h"

#include "tests/common/images/image_fixture.h"

namespace {

using namespace images_test;
using namespace elf;
using Record = std::vector<std::string>;

struct ElfTest : ImageTest {};

// A program with every kind of section the loader meets: code, read-only and writable data
// linked at physical, cached and uncached addresses, a no-bits section, a section that is not
// allocated although it has an address, allocated sections without address or bytes, a
// thread-local no-bits template at the address of the data after it (as linkers place .tbss),
// and a symbol table.
ElfImage program() {
    ElfImage e;
    e.entry = 0x00004010; // physical: returned in the cached segment
    e.sections = {
        {".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0x80004000, pattern(0x40, 1)},
        {".rodata", SHT_PROGBITS, SHF_ALLOC, 0x00005000, pattern(0x10, 2)},
        {".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, 0xC0006000, pattern(0x20, 3)},
        {".bss", SHT_NOBITS, SHF_ALLOC | SHF_WRITE, 0x80007000, {}, 0x100},
        {".comment", SHT_PROGBITS, 0, 0x80008000, pattern(0x10, 4)},
        {".noaddr", SHT_PROGBITS, SHF_ALLOC, 0, pattern(0x10, 5)},
        {".empty", SHT_PROGBITS, SHF_ALLOC, 0x80009000, {}},
        {".tbss", SHT_NOBITS, SHF_ALLOC | SHF_WRITE | SHF_TLS, 0xC0006000, {}, 0x20},
        {".symtab", SHT_SYMTAB, 0, 0, pattern(0x20, 6)},
    };
    return e;
}

TEST_F(ElfTest, RecognisesPowerPcExecutablesByMagicTypeAndMachineOnly) {
    struct Case {
        const char* what;
        void (*change)(Bytes&);
        s32 expected;
    };
    // 1 only for magic, e_type 2 and e_machine 20, all read big-endian; the class, encoding
    // and version bytes are not looked at.
    const Case cases[] = {
        {"executable for PowerPC", [](Bytes&) {}, 1},
        {"garbage class, encoding and version",
         [](Bytes& b) { b[4] = 0xEE, b[5] = 0x77, b[6] = 9; }, 1},
        {"no magic", [](Bytes& b) { b[0] = 0; }, 0},
        {"last magic byte off", [](Bytes& b) { b[3] = 'G'; }, 0},
        {"magic in the other byte order", [](Bytes& b) { put32(b, 0, 0x464C457F); }, 0},
        {"relocatable object", [](Bytes& b) { put16(b, e_type, ET_REL); }, -1},
        {"shared object", [](Bytes& b) { put16(b, e_type, 3); }, -1},
        {"type 2 stored little-endian", [](Bytes& b) { put16(b, e_type, 0x0200); }, -1},
        {"another machine", [](Bytes& b) { put16(b, e_machine, EM_386); }, -1},
        {"machine 20 stored little-endian", [](Bytes& b) { put16(b, e_machine, 0x1400); }, -1},
    };
    for (const Case& c : cases) {
        Bytes b = program().build();
        c.change(b);
        EXPECT_EQ(valid_elf_image(place(b)), c.expected) << c.what;
    }
}

TEST_F(ElfTest, PlacesAllocatedSectionsAtTheirCachedAddresses) {
    Bytes b = program().build();
    // A no-bits section has no bytes in the file: its offset is never read.
    put32(b, section_header(b, 4) + sh_offset, 0xFFFFFFF0);
    fill(0x80007000, 0x110, 0xAA);
    fill(0x80008000, 0x10, 0x55);
    fill(0x80009000, 0x10, 0x55);
    const u32 image = place(b);

    EXPECT_EQ(load_elf_image(image), 0x80004010u);

    const ElfImage e = program();
    EXPECT_EQ(memory(0x80004000, 0x40), e.sections[0].bytes);
    EXPECT_EQ(memory(0x80005000, 0x10), e.sections[1].bytes); // physical 0x00005000
    EXPECT_EQ(memory(0x80006000, 0x20), e.sections[2].bytes); // uncached; .tbss not cleared
    EXPECT_EQ(memory(0x80007000, 0x100), Bytes(0x100, 0));
    EXPECT_EQ(memory(0x80007100, 0x10), Bytes(0x10, 0xAA)); // sh_size bytes only
    EXPECT_EQ(memory(0x80008000, 0x10), Bytes(0x10, 0x55)); // not allocated
    EXPECT_EQ(memory(0x80009000, 0x10), Bytes(0x10, 0x55)); // size 0
    EXPECT_EQ(memory(0x80000000, 0x10), Bytes(0x10, 0));    // address 0 is not translated

    // One line and one data-cache write-back per placed section, in section order; no retrace
    // and no instruction-cache operation.
    EXPECT_EQ(record(), (Record{
                            "loading section .text @ 0x80004000 (0x00000040 bytes)",
                            "DCFlushRangeNoSync 0x80004000 0x00000040",
                            "loading section .rodata @ 0x80005000 (0x00000010 bytes)",
                            "DCFlushRangeNoSync 0x80005000 0x00000010",
                            "loading section .data @ 0x80006000 (0x00000020 bytes)",
                            "DCFlushRangeNoSync 0x80006000 0x00000020",
                            "clearing section .bss @ 0x80007000 (0x00000100 bytes)",
                            "DCFlushRangeNoSync 0x80007000 0x00000100",
                        }));
    // The header table in the load buffer keeps the translated addresses of the placed
    // sections; the others keep theirs.
    EXPECT_EQ(memory(image, static_cast<u32>(b.size())), after_elf_load(b));
    EXPECT_EQ(get32(memory(image, static_cast<u32>(b.size())), section_header(b, 2) + sh_addr),
              0x80005000u);
}

TEST_F(ElfTest, WithoutAStringTableForNamesLoadsSilently) {
    struct Case {
        const char* what;
        void (*change)(Bytes&);
    };
    const Case cases[] = {
        {"name table index 0, the null section", [](Bytes& b) { put16(b, e_shstrndx, 0); }},
        {"name table of type 2",
         [](Bytes& b) {
             put32(b, section_header(b, load_be16(b.data() + e_shstrndx)) + sh_type, SHT_SYMTAB);
         }},
    };
    for (const Case& c : cases) {
        power_on();
        Bytes b = program().build();
        c.change(b);
        const u32 image = place(b);
        EXPECT_EQ(load_elf_image(image), 0x80004010u) << c.what;
        // The sections are placed as usual; only the lines are missing.
        EXPECT_EQ(memory(0x80004000, 0x40), program().sections[0].bytes) << c.what;
        EXPECT_EQ(memory(0x80006000, 0x20), program().sections[2].bytes) << c.what;
        EXPECT_TRUE(machine->trace().of("console").empty()) << c.what;
        EXPECT_EQ(machine->trace().of("cache").size(), 4u) << c.what;
    }
}

TEST_F(ElfTest, WithoutSectionHeadersPlacesNothingAndTranslatesTheEntryPoint) {
    struct Case {
        u32 entry;
        u32 expected;
    };
    // Low 30 bits kept, top bits set to 10: physical, cached and uncached forms of the same
    // memory give its cached form.
    const Case cases[] = {{0x80004000, 0x80004000}, {0x00004000, 0x80004000},
                          {0xC0004000, 0x80004000}, {0x11000000, 0x91000000},
                          {0xD1000000, 0x91000000}, {0x4000ABCD, 0x8000ABCD}};
    for (const Case& c : cases) {
        ElfImage e = program();
        e.entry = c.entry;
        Bytes b = e.build();
        put16(b, e_shnum, 0);
        EXPECT_EQ(load_elf_image(place(b)), c.expected) << hex(c.entry);
    }
    EXPECT_EQ(record(), Record{});
    EXPECT_EQ(memory(0x80004000, 0x40), Bytes(0x40, 0));
}

} // namespace
