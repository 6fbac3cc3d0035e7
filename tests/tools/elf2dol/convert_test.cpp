/*
 * Builds ELF images in memory, converts them to DOL files and checks the header fields, the memory
 * each format's loader leaves, and the text of each refusal. The tests start from one program that
 * fills all 18 section slots, so a single further section is already too many. They also rely on
 * its order: indices 0 to 6 are code, 7 to 17 data, and the no-bits and skipped sections follow.
 */
#include "tools/elf2dol/convert.h"

#include "common/dol.h"
#include "common/elf.h"
#include "tests/common/images/image_fixture.h"

#include <functional>

namespace {

using namespace images_test;
using namespace elf;

// An empty string means the file was converted. No expected reason is empty, so a wrongly accepted
// file fails its case.
std::string refusal(const Bytes& b) {
    try {
        elf2dol::convert(b);
    } catch (const elf2dol::ConversionError& e) {
        return e.what();
    }
    return "";
}

// The size of 36 bytes is no multiple of 32, so the next section's bytes cannot follow directly at
// an aligned offset.
ElfSection code(u32 addr, u8 seed) {
    return {".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, addr, pattern(0x24, seed)};
}
ElfSection data(u32 addr, u8 seed) {
    return {".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, addr, pattern(0x14, seed)};
}

// As many sections as the DOL holds: 7 of code, 11 of data (read-only data among them), two
// no-bits sections with room between them, sections a loader skips (a thread-local no-bits
// template over the first data among them), and addresses in all three forms.
ElfImage full_program() {
    ElfImage e;
    e.entry = 0x00004000;
    for (u32 i = 0; i < 7; ++i) {
        e.sections.push_back(code(0x80004000 + 0x100 * i, static_cast<u8>(i)));
    }
    // The same place as the 0x80004300 the loop gave it, in another form.
    e.sections[3].addr = 0x00004300; // physical
    for (u32 i = 0; i < 11; ++i) {
        e.sections.push_back(data(0xC0010000 + 0x100 * i, static_cast<u8>(0x40 + i)));
    }
    // Index 9 is the third data section; without the write flag it must still take its data slot.
    e.sections[9].flags = SHF_ALLOC; // read-only data
    // The first no-bits section ends at 0x80020040 and the next starts at 0x80020100, which leaves
    // a gap of 0xC0 bytes.
    e.sections.push_back({".sbss", SHT_NOBITS, SHF_ALLOC | SHF_WRITE, 0x80020000, {}, 0x40});
    e.sections.push_back({".bss", SHT_NOBITS, SHF_ALLOC | SHF_WRITE, 0x80020100, {}, 0x200});
    // If this counted as a no-bits section, the zero-filled region would start at 0x80010000 and
    // take in the data sections.
    e.sections.push_back(
        {".tbss", SHT_NOBITS, SHF_ALLOC | SHF_WRITE | SHF_TLS, 0x80010000, {}, 0x20});
    // This one lacks the alloc flag and the next has address 0. Either would be a twelfth data
    // section if it were counted.
    e.sections.push_back({".comment", SHT_PROGBITS, 0, 0, pattern(0x10, 1)});
    e.sections.push_back({".noaddr", SHT_PROGBITS, SHF_ALLOC, 0, pattern(0x10, 2)});
    return e;
}

TEST(Elf2Dol, FillsTheSlotsInSectionOrderAtCachedAddresses) {
    const ElfImage e = full_program();
    const Bytes dol = elf2dol::convert(e.build());
    for (u32 i = 0; i < 18; ++i) {
        const bool text = i < 7;
        const u32 slot = text ? i : i - 7;
        const ElfSection& s = e.sections[i];
        const u32 offset = get32(dol, (text ? dol::TEXT_OFFSETS : dol::DATA_OFFSETS) + 4 * slot);
        const u32 addr = get32(dol, (text ? dol::TEXT_ADDRESSES : dol::DATA_ADDRESSES) + 4 * slot);
        const u32 size = get32(dol, (text ? dol::TEXT_SIZES : dol::DATA_SIZES) + 4 * slot);
        // Each section on a 32-byte boundary after the 0x100-byte header, in the cached segment.
        EXPECT_GE(offset, 0x100u) << i;
        EXPECT_EQ(offset % 32, 0u) << i;
        // The mask drops the two top bits and the OR sets the cached segment: 0xC0010000 becomes
        // 0x80010000, and 0x00004300 becomes 0x80004300.
        EXPECT_EQ(addr, (s.addr & 0x3FFFFFFF) | 0x80000000) << i;
        // An assertion that stops the test, because size bounds the range copied on the next line.
        ASSERT_EQ(size, s.bytes.size()) << i;
        EXPECT_EQ(Bytes(dol.begin() + offset, dol.begin() + offset + size), s.bytes) << i;
    }
    // One region from the first no-bits section's start to the last one's end.
    EXPECT_EQ(get32(dol, dol::BSS_ADDRESS), 0x80020000u);
    // 0x40 bytes, the gap of 0xC0 and 0x200 bytes make 0x300.
    EXPECT_EQ(get32(dol, dol::BSS_SIZE), 0x300u);
    EXPECT_EQ(get32(dol, dol::ENTRY_POINT), 0x80004000u);
}

// The ELF file and its DOL file, each placed by its loader on a fresh machine, leave the same
// bytes at every address of the program.
TEST(Elf2Dol, TheDolPlacesWhatTheElfLoaderPlaces) {
    const Bytes elf = full_program().build();
    const Bytes dol = elf2dol::convert(elf);
    // Returns the entry point and a copy of memory from 0x80004000 up to 0x80021000, past the end
    // of the last no-bits section. The bytes are copied out because the machine ends with the
    // call.
    const auto placed = [](const Bytes& file, bool as_elf) {
        sim::Machine m(quiet());
        sim::MachineScope s(m);
        std::memcpy(mem_ptr(LOAD_BUFFER, static_cast<u32>(file.size())), file.data(), file.size());
        // Filled before loading, so that zeros found here afterwards are the loader's work.
        std::memset(mem_ptr(0x80020000, 0x300), 0xA5, 0x300);
        const u32 entry = as_elf ? load_elf_image(LOAD_BUFFER) : load_dol_image(LOAD_BUFFER);
        const u8* low = mem_ptr(0x80004000, 0x1D000);
        return std::make_pair(entry, Bytes(low, low + 0x1D000));
    };
    auto from_elf = placed(elf, true);
    const auto from_dol = placed(dol, false);
    EXPECT_EQ(from_dol.first, from_elf.first);
    // Only the DOL's single region clears the gap between the no-bits sections.
    const auto gap = from_elf.second.begin() + (0x80020040 - 0x80004000);
    // The fill value must still stand here, which shows that the ELF loader cleared the two
    // no-bits sections separately. Zeroing the gap then removes the one expected difference, and
    // the rest must match byte for byte.
    EXPECT_EQ(Bytes(gap, gap + 0xC0), Bytes(0xC0, 0xA5));
    std::fill(gap, gap + 0xC0, u8{0});
    EXPECT_TRUE(from_dol.second == from_elf.second);
}

TEST(Elf2Dol, RefusesWhatDoesNotFitWithItsReason) {
    struct Case {
        const char* what;
        // Changes the image before it is built; the next member changes the finished file's bytes,
        // for faults the image's own fields do not express.
        std::function<void(ElfImage&)> program;
        std::function<void(Bytes&)> file;
        const char* reason;
    };
    // A generic lambda, so that it fits both function types.
    const auto none = [](auto&) {};
    // The added sections lie at 0x80030000, clear of all others, so only their number can be
    // refused. In the case between the no-bits sections, index 17 is the last data section: at
    // 0x80020080 it overlaps neither of them, but the single region would clear it.
    const Case cases[] = {
        {"empty file", none, [](Bytes& b) { b.clear(); }, "not an ELF file"},
        {"not an ELF file", none, [](Bytes& b) { b[1] = 'e'; }, "not an ELF file"},
        {"cut inside the header", none, [](Bytes& b) { b.resize(40); },
         "the file is cut short inside the ELF header"},
        {"64-bit class", none, [](Bytes& b) { b[EI_CLASS] = 2; },
         "not a 32-bit big-endian ELF file"},
        {"little-endian", none, [](Bytes& b) { b[EI_DATA] = 1; },
         "not a 32-bit big-endian ELF file"},
        {"relocatable object", [](ElfImage& e) { e.type = ET_REL; }, none,
         "a relocatable object, not an executable: link it first"},
        {"shared object", [](ElfImage& e) { e.type = 3; }, none, "not an executable (ELF type 3)"},
        {"another machine", [](ElfImage& e) { e.machine = EM_386; }, none,
         "not a PowerPC executable (ELF machine 3)"},
        {"other section header size", none, [](Bytes& b) { put16(b, e_shentsize, 64); },
         "section headers of 64 bytes, not 40"},
        {"header table outside the file", none, [](Bytes& b) { put32(b, e_shoff, 0xFFFFFF00); },
         "the section header table lies outside the file"},
        {"section bytes outside the file", none,
         [](Bytes& b) { put32(b, section_header(b, 1) + sh_offset, 0xFFFFFF00); },
         "the bytes of section .text lie outside the file"},
        {"8 text sections", [](ElfImage& e) { e.sections.push_back(code(0x80030000, 1)); }, none,
         "8 text sections: a DOL file holds at most 7"},
        {"12 data sections", [](ElfImage& e) { e.sections.push_back(data(0x80030000, 1)); }, none,
         "12 data sections: a DOL file holds at most 11"},
        {"a section between the no-bits sections",
         [](ElfImage& e) { e.sections[17].addr = 0x80020080; }, none,
         "section .data lies inside the zero-filled region 0x80020000 to 0x800202ff that spans "
         "the no-bits sections"},
        {"nothing to load", [](ElfImage& e) { e.sections.resize(0); }, none, "no section to load"},
    };
    for (const Case& c : cases) {
        // A fresh program for each case, so no change carries over to the next.
        ElfImage e = full_program();
        c.program(e);
        Bytes b = e.build();
        c.file(b);
        EXPECT_EQ(refusal(b), c.reason) << c.what;
    }
}

} // namespace
