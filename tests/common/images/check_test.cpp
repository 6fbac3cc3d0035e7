/*
 * Holds the ELF and DOL image checks to exact refusal messages, and shows that accepted images
 * load without touching the loader's memory. Each table row names a change; a loop builds a fresh
 * valid program, applies the change to its bytes and hands them to check_anywhere, which runs the
 * check with the file at two addresses. Accepted images are then placed again and loaded, and
 * memory is inspected. The machine is shared state, so power_on must come between images. The ELF
 * tests expect addresses folded into the cached view, the DOL tests expect them taken as given.
 */
#include "common/dol.h"
#include "common/elf.h"

#include "tests/common/images/image_fixture.h"

#include <functional>

namespace {

using namespace images_test;
using Change = std::function<void(Bytes&)>;

// A change to a valid program and the whole message the check must then return. The text is
// compared in full, so a new wording or number format in the checks needs these rows changed too.
struct Refused {
    const char* what;
    Change change;
    const char* reason;
};
// A change after which the check must still return null, which check_anywhere hands back as an
// empty string.
struct Accepted {
    const char* what;
    Change change;
};

// Adds to the image fixture the two steps the tests share: running a check at two file addresses,
// and looking at memory after a load.
struct CheckTest : ImageTest {
    // The load left the running loader's memory as it was (all zero on a fresh machine) and
    // the file's bytes as expected.
    void expect_only_allowed_changes(const char* what, u32 image, const Bytes& expected) {
        EXPECT_EQ(first_nonzero(LOADER_BASE, LOADER_TOP), std::nullopt) << what;
        // What is expected differs by format: the ELF test passes after_elf_load(b), the DOL test
        // the file exactly as it was placed.
        EXPECT_EQ(memory(image, static_cast<u32>(expected.size())), expected) << what;
    }

    // Checks each image at the load buffer, then again placed at the very top of the second
    // bank, where a read past its last byte is a machine fault. The reason may differ there only
    // where it is about overlapping the file, which has moved.
    std::string check_anywhere(const char* (*check)(u32, u32), const char* what, const Bytes& b) {
        const u32 len = static_cast<u32>(b.size());
        // A null result means the image is accepted; it becomes an empty string so that both
        // outcomes compare as text.
        const char* at_buffer = check(place(b), len);
        const std::string reason = at_buffer ? at_buffer : "";
        std::string at_top;
        // A machine fault arrives as an exception, so a read past the file fails the case by name
        // and the remaining cases still run. The result is copied to at_top because r ends with
        // the macro's block.
        EXPECT_NO_THROW({
            const char* r = check(place(b, MEM2_BASE + MEM2_SIZE - len), len);
            at_top = r ? r : "";
        }) << what;
        // For example, .data at LOAD_BUFFER is refused while the file lies there, but overlaps
        // nothing once the file sits at the top of the second bank. The two results are compared
        // only if neither speaks of the file.
        const auto moves = [](const std::string& r) {
            return r.find("file being loaded") != std::string::npos;
        };
        if (!moves(reason) && !moves(at_top)) {
            EXPECT_EQ(at_top, reason) << what;
        }
        // Clears both copies of the file, so callers that go on to load must place the image
        // again.
        power_on();
        return reason;
    }
};

// Sections 1 .text, 2 .data, 3 .bss, 4 .shstrtab; the header table ends the file.
Bytes elf_program() {
    using namespace elf;
    // Only these three sections are listed; build adds the null section and .shstrtab, which gives
    // the five headers the cases count on. The entry point comes out as 0x80004000, the start of
    // .text.
    ElfImage e;
    e.sections = {
        {".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0x80004000, pattern(0x40, 1)},
        {".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, 0x80005000, pattern(0x20, 2)},
        {".bss", SHT_NOBITS, SHF_ALLOC | SHF_WRITE, 0x80006000, {}, 0x100},
    };
    return e.build();
}

// Sets field of section header i.
Change section(u32 i, u32 field, u32 value) {
    // The values are captured by copy, and the header is located in the bytes at the time the
    // change runs, not when the table is built.
    return [=](Bytes& b) { put32(b, section_header(b, i) + field, value); };
}

// Header 0x34, .text 0x40, .data 0x20, names 0x1C and five section headers of 0x28 bytes: 0x34 +
// 0x40 + 0x20 + 0x1C + 0xC8 = 0x178.
constexpr u32 ELF_SIZE = 0x178; // of elf_program()
// The names follow the two sections' bytes: 0x34 + 0x40 + 0x20 = 0x94.
constexpr u32 NAMES_OFFSET = 0x94;

// Both changes, in order.
Change both(Change a, Change b) {
    // The copies captured here keep both changes alive after the temporaries they were passed as
    // are gone. Where both write the same word, b wins.
    return [=](Bytes& bytes) {
        a(bytes);
        b(bytes);
    };
}
Change elf_entry(u32 entry) {
    return [=](Bytes& b) { put32(b, elf::e_entry, entry); };
}
// .text (0x40 bytes) and the entry point moved to addr.
Change elf_code_at(u32 addr) {
    // The two move together because an entry point left at 0x80004000 would be refused on its own
    // account, and a case about the section's address would then not test that address.
    return both(section(1, elf::sh_addr, addr), elf_entry(addr));
}

// These images would make a load read outside the file or write over the loader, the file or
// addresses that are not RAM. Each row breaks a program that is otherwise valid, so that one
// reason applies.
TEST_F(CheckTest, ElfImagesThatWouldCrashTheLoadAreRefusedWithTheirReason) {
    using namespace elf;
    // The cases compute boundary offsets from these two constants, so a change in what build lays
    // out has to stop the test here rather than shift the edges unnoticed.
    ASSERT_EQ(elf_program().size(), ELF_SIZE);
    ASSERT_EQ(get32(elf_program(), section_header(elf_program(), 4) + sh_offset), NAMES_OFFSET);
    // Several values are chosen so that a 32-bit sum wraps back into the file: a header table at
    // 0xFFFFFFF0 with 0xC8 bytes would end at 0xB8, a name table at 0x94 with size 0xFFFFFF80 at
    // 0x14, and .text at offset 0xFFFFFFF0 with 0x40 bytes at 0x30. Others miss by one byte: .text
    // at 0x809FFFC1 ends at 0x80A00001, one byte into the loader. Messages print the address
    // folded to its low 30 bits plus 0x80000000, so 0xC0A00000 appears as 0x80a00000. The RAM test
    // comes before the loader test, as 0x817FFFF0 shows.
    const Refused cases[] = {
        {"empty file", [](Bytes& b) { b.clear(); },
         "error: the file (0 bytes) is shorter than an ELF header (52 bytes)"},
        {"cut inside the header", [](Bytes& b) { b.resize(51); },
         "error: the file (51 bytes) is shorter than an ELF header (52 bytes)"},
        {"relocatable object", [](Bytes& b) { put16(b, e_type, ET_REL); },
         "error: the file is not a PowerPC ELF executable"},
        {"no magic", [](Bytes& b) { b[0] = 0; }, "error: the file is not a PowerPC ELF executable"},
        {"header table starts at the end", [](Bytes& b) { put32(b, e_shoff, ELF_SIZE); },
         "error: the section header table lies outside the file"},
        {"header table offset wraps around", [](Bytes& b) { put32(b, e_shoff, 0xFFFFFFF0); },
         "error: the section header table lies outside the file"},
        {"too many headers", [](Bytes& b) { put16(b, e_shnum, 0x7FFF); },
         "error: the section header table lies outside the file"},
        {"file cut in the last header", [](Bytes& b) { b.pop_back(); },
         "error: the section header table lies outside the file"},
        {"name table index far beyond", [](Bytes& b) { put16(b, e_shstrndx, 0x7FFF); },
         "error: the header of the section name table lies outside the file"},
        {"name table header after the table, one byte past the end of the file",
         [](Bytes& b) {
             // With four headers the table ends at 0x150 and still fits the shortened file. Header
             // 4 would need the bytes up to 0x178 and only 0x177 are left, so the name table's
             // header needs a bounds check of its own.
             put16(b, e_shnum, 4);
             b.pop_back();
         },
         "error: the header of the section name table lies outside the file"},
        {"name table starts at the end", section(4, sh_offset, ELF_SIZE + 1),
         "error: the section name table lies outside the file"},
        {"name table size wraps around", section(4, sh_size, 0xFFFFFF80),
         "error: the section name table lies outside the file"},
        {"name beyond the name table", section(1, sh_name, 0x1000),
         "error: section 1 has no name in the section name table"},
        {"name runs off the name table", section(4, sh_size, 4),
         "error: section 1 has no name in the section name table"},
        {"section bytes past the end", section(1, sh_size, 0x1000),
         "error: section 1 (.text) lies outside the file"},
        {"section offset wraps around", section(1, sh_offset, 0xFFFFFFF0),
         "error: section 1 (.text) lies outside the file"},
        {"onto the loader", section(1, sh_addr, 0x80A00000),
         "error: section 1 (.text) at 0x80a00000 (0x40 bytes) would overwrite the loader"},
        {"last byte onto the loader", section(1, sh_addr, 0x809FFFC1),
         "error: section 1 (.text) at 0x809fffc1 (0x40 bytes) would overwrite the loader"},
        {"onto the loader, uncached", section(1, sh_addr, 0xC0A00000),
         "error: section 1 (.text) at 0x80a00000 (0x40 bytes) would overwrite the loader"},
        {"onto the loader, physical", section(1, sh_addr, 0x017FFFC0),
         "error: section 1 (.text) at 0x817fffc0 (0x40 bytes) would overwrite the loader"},
        {"past the first bank", section(1, sh_addr, 0x817FFFF0),
         "error: section 1 (.text) at 0x817ffff0 (0x40 bytes) lies outside RAM"},
        {"between the banks", section(1, sh_addr, 0x88000000),
         "error: section 1 (.text) at 0x88000000 (0x40 bytes) lies outside RAM"},
        {"past the second bank", section(1, sh_addr, 0x93FFFFF0),
         "error: section 1 (.text) at 0x93fffff0 (0x40 bytes) lies outside RAM"},
        {"a hardware register address", section(1, sh_addr, 0xCC003000),
         "error: section 1 (.text) at 0x8c003000 (0x40 bytes) lies outside RAM"},
        {"no-bits section as large as memory", section(3, sh_size, 0xFFFFFFFF),
         "error: section 3 (.bss) at 0x80006000 (0xffffffff bytes) lies outside RAM"},
        {"no-bits section onto the loader", section(3, sh_addr, 0x81000000),
         "error: section 3 (.bss) at 0x81000000 (0x100 bytes) would overwrite the loader"},
        {"onto the file", section(2, sh_addr, LOAD_BUFFER),
         "error: section 2 (.data) at 0x92000000 (0x20 bytes) would overwrite the file being "
         "loaded"},
        {"onto the file's last bytes, uncached", section(2, sh_addr, 0xD2000000 + ELF_SIZE - 0x10),
         "error: section 2 (.data) at 0x92000168 (0x20 bytes) would overwrite the file being "
         "loaded"},
        {"last byte onto the file", section(2, sh_addr, LOAD_BUFFER - 0x1F),
         "error: section 2 (.data) at 0x91ffffe1 (0x20 bytes) would overwrite the file being "
         "loaded"},
        {"no-bits section onto the file", section(3, sh_addr, LOAD_BUFFER + 0x100),
         "error: section 3 (.bss) at 0x92000100 (0x100 bytes) would overwrite the file being "
         "loaded"},
        {"no names, onto the loader",
         [](Bytes& b) {
             // Index 0 means the file has no name table, so the message gives the section's number
             // without a name in brackets.
             put16(b, e_shstrndx, 0);
             put32(b, section_header(b, 1) + sh_addr, 0x80A00000);
         },
         "error: section 1 at 0x80a00000 (0x40 bytes) would overwrite the loader"},
    };
    for (const Refused& c : cases) {
        // Built anew for each row, so no change carries over into the next.
        Bytes b = elf_program();
        c.change(b);
        EXPECT_EQ(check_anywhere(check_elf_image, c.what, b), c.reason) << c.what;
    }
}

// An image with 1 + count sections: the program's code, then count no-bits sections of 4 bytes
// one after the other from 0x80100000.
Bytes elf_with_sections(u32 count) {
    using namespace elf;
    ElfImage e;
    e.sections = {{".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0x80004000, pattern(0x40, 1)}};
    for (u32 i = 0; i < count; ++i) {
        // The sections touch but never overlap: with 256 of them the last starts at 0x801003FC and
        // ends at 0x80100400. Only their number can then be a reason to refuse the image.
        e.sections.push_back({".b", SHT_NOBITS, SHF_ALLOC | SHF_WRITE, 0x80100000 + 4 * i, {}, 4});
    }
    return e.build();
}

// Here the file's own structure holds together, and the image is refused for what it would do in
// memory: no usable entry point, or sections over the exception vectors, above the second bank's
// free memory or over each other.
TEST_F(CheckTest, ElfProgramsThatCannotRunAreRefusedWithTheirReason) {
    using namespace elf;
    // Entry points are folded like section addresses, so 0 is reported as 0x80000000 and
    // 0xFFFFFFFC as 0xbffffffc. The limits are hit by a single byte: code at 0x800000C1 ends at
    // 0x80000101, one byte onto the vector at 0x80000100, and .bss at 0x933DFF01 ends at
    // 0x933E0001. The entry point 0x80004040 is the first address after .text, while 0x80004002
    // lies inside it and fails by alignment alone. An overlap is reported on the later section and
    // names the earlier one.
    const Refused cases[] = {
        {"no section headers", [](Bytes& b) { put16(b, e_shnum, 0); },
         "error: the image places no section"},
        {"no section allocated",
         [](Bytes& b) {
             // Sections 1 to 3 are .text, .data and .bss; with their flags cleared nothing is left
             // to put in memory.
             for (u32 i = 1; i <= 3; ++i) {
                 put32(b, section_header(b, i) + sh_flags, 0);
             }
         },
         "error: the image places no section"},
        {"entry point 0", elf_entry(0),
         "error: the entry point 0x80000000 lies in no code section of the image"},
        {"entry point in the loader", elf_entry(0x80A00000),
         "error: the entry point 0x80a00000 lies in no code section of the image"},
        {"entry point outside every section", elf_entry(0x80500000),
         "error: the entry point 0x80500000 lies in no code section of the image"},
        {"entry point right after the code", elf_entry(0x80004040),
         "error: the entry point 0x80004040 lies in no code section of the image"},
        {"entry point in the data", elf_entry(0x80005000),
         "error: the entry point 0x80005000 lies in no code section of the image"},
        {"entry point in the no-bits section", elf_entry(0x80006000),
         "error: the entry point 0x80006000 lies in no code section of the image"},
        {"entry point at the top of the address space", elf_entry(0xFFFFFFFC),
         "error: the entry point 0xbffffffc lies in no code section of the image"},
        {"entry point not word-aligned", elf_entry(0x80004002),
         "error: the entry point 0x80004002 is not word-aligned"},
        {"code without the execute flag", section(1, sh_flags, SHF_ALLOC),
         "error: the entry point 0x80004000 lies in no code section of the image"},
        {"executable section without bytes",
         [](Bytes& b) {
             // The execute flag stays set, but a section with no bytes in the file does not count
             // as code. Its offset is never judged for the same reason, otherwise the message
             // would be that it lies outside the file.
             put32(b, section_header(b, 1) + sh_type, SHT_NOBITS);
             put32(b, section_header(b, 1) + sh_offset, 0xFFFFFFF0);
         },
         "error: the entry point 0x80004000 lies in no code section of the image"},
        {"no-bits section over the exception vectors",
         both(section(3, sh_addr, 0x80000000), section(3, sh_size, 0x3000)),
         "error: section 3 (.bss) at 0x80000000 (0x3000 bytes) would overwrite the exception "
         "vectors"},
        {"code onto the first vector's word", elf_code_at(0x800000C1),
         "error: section 1 (.text) at 0x800000c1 (0x40 bytes) would overwrite the exception "
         "vectors"},
        {"code onto the last vector's word", elf_code_at(0x80001700),
         "error: section 1 (.text) at 0x80001700 (0x40 bytes) would overwrite the exception "
         "vectors"},
        {"data onto a vector, uncached", section(2, sh_addr, 0xC0000900),
         "error: section 2 (.data) at 0x80000900 (0x20 bytes) would overwrite the exception "
         "vectors"},
        {"code in the second bank above its free memory", elf_code_at(0x93F00000),
         "error: section 1 (.text) at 0x93f00000 (0x40 bytes) reaches above the second bank's "
         "free memory (0x933e0000)"},
        {"no-bits section from the top of the free memory", section(3, sh_addr, 0x933E0000),
         "error: section 3 (.bss) at 0x933e0000 (0x100 bytes) reaches above the second bank's "
         "free memory (0x933e0000)"},
        {"no-bits section one byte past the top of the free memory",
         section(3, sh_addr, 0x933DFF01),
         "error: section 3 (.bss) at 0x933dff01 (0x100 bytes) reaches above the second bank's "
         "free memory (0x933e0000)"},
        {"no-bits section over the code", section(3, sh_addr, 0x80004000),
         "error: section 3 (.bss) at 0x80004000 (0x100 bytes) overlaps section 1 (.text)"},
        {"data over the code's last byte", section(2, sh_addr, 0x8000403F),
         "error: section 2 (.data) at 0x8000403f (0x20 bytes) overlaps section 1 (.text)"},
        {"data over the code, uncached", section(2, sh_addr, 0xC0004020),
         "error: section 2 (.data) at 0x80004020 (0x20 bytes) overlaps section 1 (.text)"},
        {"no-bits section over the data, physical", section(3, sh_addr, 0x00004FF0),
         "error: section 3 (.bss) at 0x80004ff0 (0x100 bytes) overlaps section 2 (.data)"},
        {"no names, two sections over each other",
         both([](Bytes& b) { put16(b, e_shstrndx, 0); }, section(3, sh_addr, 0x80005010)),
         "error: section 3 at 0x80005010 (0x100 bytes) overlaps section 2"},
    };
    for (const Refused& c : cases) {
        Bytes b = elf_program();
        c.change(b);
        EXPECT_EQ(check_anywhere(check_elf_image, c.what, b), c.reason) << c.what;
    }

    // The overlap check keeps a bounded record of what it placed.
    EXPECT_EQ(check_anywhere(check_elf_image, "257 sections", elf_with_sections(256)),
              "error: the image places more than 256 sections");
    // One code section and 255 no-bits sections make 256, the largest number that passes; one more
    // is refused above.
    EXPECT_EQ(check_anywhere(check_elf_image, "256 sections", elf_with_sections(255)), "");
}

// The counterpart of the two tests above: the same limits approached from the allowed side.
// Passing the check is not enough here, as each image is also loaded and the loader's memory and
// the file's bytes are looked at afterwards.
TEST_F(CheckTest, ElfImagesAtTheEdgesPassAndLoadOnlyWhereTheyMay) {
    using namespace elf;
    // Ranges are half-open, so touching is allowed: .text at 0x809FFFC0 ends at 0x80A00000, where
    // the loader starts, and .bss at 0x933DFF00 ends at 0x933E0000. In the row of neighbours,
    // .text ends at 0x80004040 where .data starts, and .data ends at 0x80004060 where .bss starts.
    // A thread-local no-bits section takes up no memory at its address, so lying over the code is
    // no overlap.
    const Accepted cases[] = {
        {"as built", [](Bytes&) {}},
        {"code ending right below the loader", elf_code_at(0x809FFFC0)},
        {"code ending right below the exception vectors", elf_code_at(0x800000C0)},
        {"code starting right after the exception vectors", elf_code_at(0x80001704)},
        {"no-bits section ending at the second bank's free memory's top",
         section(3, sh_addr, 0x933DFF00)},
        {"code ending at the second bank's free memory's top", elf_code_at(0x933DFFC0)},
        {"entry point on the last word of the code", elf_entry(0x8000403C)},
        {"entry point given uncached or physical", elf_entry(0x00004020)},
        {"sections next to each other",
         both(section(2, sh_addr, 0x80004040), section(3, sh_addr, 0x80004060))},
        {"ending right below the file", section(2, sh_addr, LOAD_BUFFER - 0x20)},
        {"starting right after the file", section(2, sh_addr, LOAD_BUFFER + ELF_SIZE)},
        {"uncached and physical addresses",
         [](Bytes& b) {
             // Uncached 0xC0004000 folds to 0x80004000, where the entry point still is, and
             // physical 0x10100000 to 0x90100000 in the second bank.
             put32(b, section_header(b, 1) + sh_addr, 0xC0004000);
             put32(b, section_header(b, 2) + sh_addr, 0x10100000);
         }},
        {"no-bits section with its offset outside the file", section(3, sh_offset, 0xFFFFFFF0)},
        {"thread-local no-bits template over the code",
         both(section(3, sh_flags, SHF_ALLOC | SHF_WRITE | SHF_TLS),
              section(3, sh_addr, 0x80004000))},
        {"unallocated section outside the file and onto the loader",
         [](Bytes& b) {
             // Without the allocate flag the section is not loaded, so neither its address nor its
             // offset may count against the image.
             put32(b, section_header(b, 2) + sh_flags, 0);
             put32(b, section_header(b, 2) + sh_addr, 0x80A00000);
             put32(b, section_header(b, 2) + sh_offset, 0xFFFFFFF0);
         }},
        {"size 0 onto the loader and the code",
         [](Bytes& b) {
             // An empty section writes nothing, so any address is allowed for it.
             put32(b, section_header(b, 2) + sh_size, 0);
             put32(b, section_header(b, 2) + sh_addr, 0x80A00000);
             put32(b, section_header(b, 3) + sh_size, 0);
             put32(b, section_header(b, 3) + sh_addr, 0x80004000);
         }},
        {"address 0 and its offset outside the file",
         [](Bytes& b) {
             // A section whose address field is 0 is skipped even though it is flagged and has a
             // size; if it were not, its offset would be refused. A field of 0x80000000 is no such
             // case: .bss there is refused above.
             put32(b, section_header(b, 2) + sh_addr, 0);
             put32(b, section_header(b, 2) + sh_offset, 0xFFFFFFF0);
         }},
        {"name table header after the table, ending at the end of the file",
         [](Bytes& b) { put16(b, e_shnum, 4); }},
        {"name table not a string table, names anywhere",
         [](Bytes& b) {
             // Names are looked up only in a section of the string table type. With another type
             // the image counts as having no names, so the wild table offset and name index are
             // never followed.
             put32(b, section_header(b, 4) + sh_type, SHT_SYMTAB);
             put32(b, section_header(b, 4) + sh_offset, 0xFFFFFFF0);
             put32(b, section_header(b, 1) + sh_name, 0x7FFFFFFF);
         }},
        {"garbage class and encoding bytes", [](Bytes& b) { b[EI_CLASS] = 0xEE, b[EI_DATA] = 0; }},
    };
    for (const Accepted& c : cases) {
        Bytes b = elf_program();
        c.change(b);
        EXPECT_EQ(check_anywhere(check_elf_image, c.what, b), "") << c.what;
        // check_anywhere ended with a power_on, so the load starts from a machine that holds this
        // file and nothing else.
        const u32 image = place(b);
        load_elf_image(image);
        expect_only_allowed_changes(c.what, image, after_elf_load(b));
        // Wipes what this image loaded; the next one needs the loader's range to be zero again for
        // its check.
        power_on();
    }
}

// Text slot 0 and data slot 0 with bytes, and the zero-filled region.
Bytes dol_program() {
    // The valid base for the DOL cases, with the same memory layout as elf_program: code at
    // 0x80004000, data at 0x80005000 and 0x100 zeroed bytes at 0x80006000.
    DolImage d;
    d.sections = {{true, 0, 0x80004000, pattern(0x40, 1)},
                  {false, 0, 0x80005000, pattern(0x20, 2)}};
    d.bss_addr = 0x80006000;
    d.bss_size = 0x100;
    return d.build();
}

Change word(u32 at, u32 value) {
    // at is an offset in the file. The header's arrays begin with slot 0, so word(TEXT_SIZES, n)
    // sets the size of text section 0.
    return [=](Bytes& b) { put32(b, at, value); };
}
// Fills a slot: file offset, address, size.
Change slot(bool text, u32 i, u32 offset, u32 addr, u32 size) {
    using namespace dol;
    // A DOL header keeps offsets, addresses and sizes in separate arrays of 32-bit words, so slot
    // i lies 4 * i bytes into each. Text slots run from 0 to 6 and data slots from 0 to 10.
    return [=](Bytes& b) {
        put32(b, (text ? TEXT_OFFSETS : DATA_OFFSETS) + 4 * i, offset);
        put32(b, (text ? TEXT_ADDRESSES : DATA_ADDRESSES) + 4 * i, addr);
        put32(b, (text ? TEXT_SIZES : DATA_SIZES) + 4 * i, size);
    };
}

// The section bytes start at 0x100, after the 228-byte header and its padding: 0x100 + 0x40 + 0x20
// = 0x160.
constexpr u32 DOL_SIZE = 0x160; // of dol_program()

// Text section 0 (0x40 bytes) and the entry point moved to addr.
Change dol_code_at(u32 addr) {
    // As with elf_code_at, the entry point has to follow the code or it would be the reason for
    // the refusal.
    return both(word(dol::TEXT_ADDRESSES, addr), word(dol::ENTRY_POINT, addr));
}

TEST_F(CheckTest, DolImagesThatWouldCrashTheLoadAreRefusedWithTheirReason) {
    using namespace dol;
    ASSERT_EQ(dol_program().size(), DOL_SIZE);
    // Unlike ELF addresses, these are not folded: physical 0x00004000 is outside RAM, and messages
    // print uncached addresses as given. The uncached view still counts as the same memory, so
    // 0xC17FFFE0 is on the loader. Among the edges, a text size of 0x61 from offset 0x100 ends at
    // 0x161, one byte past the file, and data at offset 0xFFFFFFF0 with 0x20 bytes would wrap
    // round to 0x10. The last slots, text 6 and data 10, show that the whole arrays are examined.
    const Refused cases[] = {
        {"empty file", [](Bytes& b) { b.clear(); },
         "error: the file (0 bytes) is shorter than a DOL header (228 bytes)"},
        {"one byte short of a header", [](Bytes& b) { b.resize(227); },
         "error: the file (227 bytes) is shorter than a DOL header (228 bytes)"},
        {"text bytes past the end", word(TEXT_SIZES, 0x1000),
         "error: text section 0 lies outside the file"},
        {"data offset wraps around", word(DATA_OFFSETS, 0xFFFFFFF0),
         "error: data section 0 lies outside the file"},
        {"data slot 10 past the end", slot(false, 10, 0x100, 0x80008000, 0x1000),
         "error: data section 10 lies outside the file"},
        {"text one byte past the end", word(TEXT_SIZES, DOL_SIZE - 0x100 + 1),
         "error: text section 0 lies outside the file"},
        {"data slot 10 from the end", slot(false, 10, DOL_SIZE, 0x80007000, 1),
         "error: data section 10 lies outside the file"},
        {"text slot 6 at 0x100", slot(true, 6, 0x100, 0x100, 0x20),
         "error: text section 6 at 0x00000100 (0x20 bytes) lies outside RAM"},
        {"physical address, not translated", word(TEXT_ADDRESSES, 0x00004000),
         "error: text section 0 at 0x00004000 (0x40 bytes) lies outside RAM"},
        {"past the first bank", word(TEXT_ADDRESSES, 0x817FFFF0),
         "error: text section 0 at 0x817ffff0 (0x40 bytes) lies outside RAM"},
        {"a hardware register address", word(DATA_ADDRESSES, 0xCC003000),
         "error: data section 0 at 0xcc003000 (0x20 bytes) lies outside RAM"},
        {"onto the loader", word(TEXT_ADDRESSES, 0x80A00000),
         "error: text section 0 at 0x80a00000 (0x40 bytes) would overwrite the loader"},
        {"onto the loader, uncached", word(DATA_ADDRESSES, 0xC17FFFE0),
         "error: data section 0 at 0xc17fffe0 (0x20 bytes) would overwrite the loader"},
        {"onto the file", word(DATA_ADDRESSES, LOAD_BUFFER),
         "error: data section 0 at 0x92000000 (0x20 bytes) would overwrite the file being loaded"},
        {"onto the file's last byte, uncached", word(DATA_ADDRESSES, 0xD2000000 + DOL_SIZE - 1),
         "error: data section 0 at 0xd200015f (0x20 bytes) would overwrite the file being loaded"},
        {"region onto the loader", word(BSS_ADDRESS, 0x80A00000),
         "error: the zero-filled region at 0x80a00000 (0x100 bytes) would overwrite the loader"},
        {"region onto the file", word(BSS_ADDRESS, LOAD_BUFFER + 0x80),
         "error: the zero-filled region at 0x92000080 (0x100 bytes) would overwrite the file "
         "being loaded"},
        {"region at a physical address", word(BSS_ADDRESS, 0x10000000),
         "error: the zero-filled region at 0x10000000 (0x100 bytes) lies outside RAM"},
        {"region as large as memory", word(BSS_SIZE, 0xFFFFFFFF),
         "error: the zero-filled region at 0x80006000 (0xffffffff bytes) lies outside RAM"},
        {"region across the end of the first bank", word(BSS_ADDRESS, 0x817FFF80),
         "error: the zero-filled region at 0x817fff80 (0x100 bytes) lies outside RAM"},
    };
    for (const Refused& c : cases) {
        Bytes b = dol_program();
        c.change(b);
        EXPECT_EQ(check_anywhere(check_dol_image, c.what, b), c.reason) << c.what;
    }
}

TEST_F(CheckTest, DolProgramsThatCannotRunAreRefusedWithTheirReason) {
    using namespace dol;
    // Data at 0xC00016E4 ends at 0xC0001704 and so covers the last vector's word at 0x1700. The
    // region at 0x80004F01 ends at 0x80005001, one byte into the data. Overlaps are found across
    // the two views: text at 0xC000403C meets the last word of the code at 0x80004000.
    const Refused cases[] = {
        {"all sizes 0", [](Bytes& b) { b.assign(HEADER_SIZE, 0); },
         "error: the image places no section"},
        {"4096 bytes of zeros", [](Bytes& b) { b.assign(4096, 0); },
         "error: the image places no section"},
        {"only the zero-filled region",
         [](Bytes& b) {
             // The region alone is enough for the image to place something, so the refusal comes
             // from the entry point, which no longer has any code around it.
             put32(b, TEXT_SIZES, 0);
             put32(b, DATA_SIZES, 0);
         },
         "error: the entry point 0x80004000 lies in no code section of the image"},
        {"entry point 0", word(ENTRY_POINT, 0),
         "error: the entry point 0x00000000 lies in no code section of the image"},
        {"entry point in the loader", word(ENTRY_POINT, 0x80A00000),
         "error: the entry point 0x80a00000 lies in no code section of the image"},
        {"entry point physical", word(ENTRY_POINT, 0x00004000),
         "error: the entry point 0x00004000 lies in no code section of the image"},
        {"entry point right after the code", word(ENTRY_POINT, 0x80004040),
         "error: the entry point 0x80004040 lies in no code section of the image"},
        {"entry point in a data section", word(ENTRY_POINT, 0x80005000),
         "error: the entry point 0x80005000 lies in no code section of the image"},
        {"entry point in the zero-filled region", word(ENTRY_POINT, 0x80006000),
         "error: the entry point 0x80006000 lies in no code section of the image"},
        {"entry point at the top of the address space", word(ENTRY_POINT, 0xFFFFFFFC),
         "error: the entry point 0xfffffffc lies in no code section of the image"},
        {"entry point not word-aligned", word(ENTRY_POINT, 0x80004002),
         "error: the entry point 0x80004002 is not word-aligned"},
        {"text over the first vector", dol_code_at(0x800000C4),
         "error: text section 0 at 0x800000c4 (0x40 bytes) would overwrite the exception "
         "vectors"},
        {"region from the start of the first bank",
         both(word(BSS_ADDRESS, 0x80000000), word(BSS_SIZE, 0x3000)),
         "error: the zero-filled region at 0x80000000 (0x3000 bytes) would overwrite the "
         "exception vectors"},
        {"data onto the last vector's word, uncached", word(DATA_ADDRESSES, 0xC00016E4),
         "error: data section 0 at 0xc00016e4 (0x20 bytes) would overwrite the exception "
         "vectors"},
        {"data in the second bank above its free memory", word(DATA_ADDRESSES, 0x93F00000),
         "error: data section 0 at 0x93f00000 (0x20 bytes) reaches above the second bank's free "
         "memory (0x933e0000)"},
        {"region from the top of the free memory, uncached", word(BSS_ADDRESS, 0xD33E0000),
         "error: the zero-filled region at 0xd33e0000 (0x100 bytes) reaches above the second "
         "bank's free memory (0x933e0000)"},
        {"region over the code", word(BSS_ADDRESS, 0x80004000),
         "error: the zero-filled region at 0x80004000 (0x100 bytes) overlaps text section 0"},
        {"data over the code's last byte", word(DATA_ADDRESSES, 0x8000403F),
         "error: data section 0 at 0x8000403f (0x20 bytes) overlaps text section 0"},
        {"data over the code's uncached view", word(DATA_ADDRESSES, 0xC0004000),
         "error: data section 0 at 0xc0004000 (0x20 bytes) overlaps text section 0"},
        {"two text sections over each other", slot(true, 6, 0x100, 0xC000403C, 0x20),
         "error: text section 6 at 0xc000403c (0x20 bytes) overlaps text section 0"},
        {"region over a data section's first byte", word(BSS_ADDRESS, 0x80004F01),
         "error: the zero-filled region at 0x80004f01 (0x100 bytes) overlaps data section 0"},
    };
    for (const Refused& c : cases) {
        Bytes b = dol_program();
        c.change(b);
        EXPECT_EQ(check_anywhere(check_dol_image, c.what, b), c.reason) << c.what;
    }
}

TEST_F(CheckTest, DolImagesAtTheEdgesPassAndLoadOnlyWhereTheyMay) {
    using namespace dol;
    // A text size of 0x60 runs to the end of the file and takes in the data section's bytes as
    // well; sharing bytes in the file is allowed, only overlaps in memory are refused. The entry
    // point 0xC0004000 passes because it reaches the same code through the uncached view, though a
    // physical one is refused above.
    const Accepted cases[] = {
        {"as built", [](Bytes&) {}},
        {"header and code only",
         [](Bytes& b) {
             // 0x140 is the end of the code's bytes. The data size has to go to 0 with them, or
             // data section 0 would lie outside the file.
             b.resize(0x140);
             put32(b, DATA_SIZES, 0);
             put32(b, BSS_SIZE, 0);
         }},
        {"unused slots with anything in their other words",
         [](Bytes& b) {
             // An address below 0x100 marks the slot as unused even with a size of 0x1000. 0xFF is
             // the last such address: text slot 6 at 0x100 is examined and refused above.
             slot(true, 3, 0xFFFFFFF0, 0xFF, 0x1000)(b);
             // This slot is unused because its size is 0, whatever its offset and address say.
             slot(false, 7, 0xFFFFFFF0, 0x80A00000, 0)(b);
         }},
        {"text ending at the end of the file", word(TEXT_SIZES, DOL_SIZE - 0x100)},
        {"data ending at the end of the file", slot(false, 10, DOL_SIZE - 8, 0x80007000, 8)},
        {"code ending right below the loader", dol_code_at(0x809FFFC0)},
        {"code ending right below the exception vectors", dol_code_at(0x800000C0)},
        {"region starting right after the exception vectors, uncached",
         word(BSS_ADDRESS, 0xC0001704)},
        {"region ending at the second bank's free memory's top", word(BSS_ADDRESS, 0x933DFF00)},
        {"entry point on the last word of the code", word(ENTRY_POINT, 0x8000403C)},
        {"entry point in the code's uncached view", word(ENTRY_POINT, 0xC0004000)},
        {"sections and region next to each other",
         both(word(DATA_ADDRESSES, 0xC0004040), word(BSS_ADDRESS, 0x80004060))},
        {"uncached, ending right below the file", word(DATA_ADDRESSES, 0xD1FFFFE0)},
        {"starting right after the file", word(DATA_ADDRESSES, LOAD_BUFFER + DOL_SIZE)},
        {"region of 0 bytes on the loader",
         [](Bytes& b) {
             // With a size of 0 nothing is zeroed, so the address is not held against the image.
             put32(b, BSS_ADDRESS, 0x80A00000);
             put32(b, BSS_SIZE, 0);
         }},
        {"region of 0 bytes at address 0",
         [](Bytes& b) {
             put32(b, BSS_ADDRESS, 0);
             put32(b, BSS_SIZE, 0);
         }},
    };
    for (const Accepted& c : cases) {
        Bytes b = dol_program();
        c.change(b);
        EXPECT_EQ(check_anywhere(check_dol_image, c.what, b), "") << c.what;
        const u32 image = place(b);
        load_dol_image(image);
        // The load must leave the file's bytes unchanged, so b itself is what is expected.
        expect_only_allowed_changes(c.what, image, b);
        power_on();
    }
}

} // namespace
