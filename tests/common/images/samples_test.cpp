// The sample programs made by the cross compiler, placed by both loaders: every section must
// hold, at its address, the bytes the toolchain says belong there (readelf's section table,
// objcopy's contents of each section) and nothing else may be written.
#include "common/dol.h"
#include "common/elf.h"

#include "tests/common/images/image_fixture.h"

#include <fstream>
#include <iterator>
#include <regex>

namespace {

using namespace images_test;
using elf::to_cached;

const char* const SAMPLES[] = {"mem1", "mem2", "uncached"};

std::string path(const std::string& file) {
    return std::string(SAMPLES_DIR) + "/" + file;
}

Bytes read_file(const std::string& file) {
    std::ifstream in(path(file), std::ios::binary);
    EXPECT_TRUE(in) << path(file);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct ToolchainSection {
    std::string name;
    bool nobits;
    bool code;
    u32 addr;
    u32 size;
};
struct Listing {
    u32 entry = 0;
    std::vector<ToolchainSection> placed; // allocated, with an address and a size
};

// The entry point and the sections that a loader places, from `readelf -h -S -W`.
Listing read_listing(const std::string& name) {
    std::ifstream in(path(name + ".readelf"));
    EXPECT_TRUE(in) << path(name + ".readelf");
    const std::regex entry(R"(^\s*Entry point address:\s+0x([0-9a-f]+))");
    //                 [Nr]          Name    Type    Addr          Off          Size
    const std::regex section(R"(^\s*\[\s*[1-9][0-9]*\]\s+(\S+)\s+(\S+)\s+([0-9a-f]{8})\s+[0-9a-f]+)"
                             R"(\s+([0-9a-f]+)\s+[0-9a-f]+\s+([A-Za-z]*)\s+\d+\s+\d+\s+\d+$)");
    Listing l;
    std::string line;
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_search(line, m, entry)) {
            l.entry = static_cast<u32>(std::stoul(m[1], nullptr, 16));
        } else if (std::regex_search(line, m, section)) {
            const std::string flags = m[5];
            const ToolchainSection s{m[1], m[2] == "NOBITS", flags.find('X') != std::string::npos,
                                     static_cast<u32>(std::stoul(m[3], nullptr, 16)),
                                     static_cast<u32>(std::stoul(m[4], nullptr, 16))};
            if (flags.find('A') != std::string::npos && s.addr != 0 && s.size != 0) {
                l.placed.push_back(s);
            }
        }
    }
    return l;
}

struct SampleTest : ImageTest {
    // Garbage at every destination first, so that a section left out or cleared short shows.
    void prefill(const Listing& l) {
        for (const ToolchainSection& s : l.placed) {
            fill(to_cached(s.addr), s.size, 0xA5);
        }
    }
    void expect_sections_in_place(const std::string& name, const Listing& l) {
        for (const ToolchainSection& s : l.placed) {
            const Bytes expected =
                s.nobits ? Bytes(s.size, 0) : read_file(name + s.name + ".bin"); // ".text"
            EXPECT_EQ(expected.size(), s.size) << name << s.name;
            EXPECT_EQ(memory(to_cached(s.addr), s.size), expected) << name << s.name;
        }
        EXPECT_EQ(first_nonzero(LOADER_BASE, LOADER_TOP), std::nullopt) << name;
    }
};

TEST_F(SampleTest, ElfFilesLoadToTheBytesTheToolchainSays) {
    for (const std::string name : SAMPLES) {
        power_on();
        const Listing l = read_listing(name);
        ASSERT_GE(l.placed.size(), 3u) << name; // code, data, zero-filled memory
        const Bytes elf = read_file(name + ".elf");
        prefill(l);
        const u32 image = place(elf);

        ASSERT_EQ(valid_elf_image(image), 1) << name;
        const char* refused = check_elf_image(image, static_cast<u32>(elf.size()));
        ASSERT_EQ(refused, nullptr) << name << ": " << refused;
        EXPECT_EQ(load_elf_image(image), to_cached(l.entry)) << name;

        expect_sections_in_place(name, l);
        std::vector<std::string> lines;
        for (const ToolchainSection& s : l.placed) {
            lines.push_back((s.nobits ? "clearing section " : "loading section ") + s.name + " @ " +
                            hex(to_cached(s.addr)) + " (" + hex(s.size) + " bytes)");
        }
        EXPECT_EQ(record(false), lines) << name;
        EXPECT_EQ(memory(image, static_cast<u32>(elf.size())), after_elf_load(elf)) << name;
    }
}

TEST_F(SampleTest, DolConversionsLoadToTheSameBytes) {
    for (const std::string name : SAMPLES) {
        power_on();
        const Listing l = read_listing(name);
        const Bytes dol = read_file(name + ".dol");
        prefill(l);
        const u32 image = place(dol);

        const char* refused = check_dol_image(image, static_cast<u32>(dol.size()));
        ASSERT_EQ(refused, nullptr) << name << ": " << refused;
        EXPECT_EQ(load_dol_image(image), to_cached(l.entry)) << name;

        expect_sections_in_place(name, l);
        // Code into the text slots and the other sections with bytes into the data slots, in
        // section order, at their cached addresses.
        std::vector<std::string> lines;
        u32 text = 0;
        u32 data = 0;
        for (const ToolchainSection& s : l.placed) {
            if (!s.nobits) {
                lines.push_back("loading " +
                                (s.code ? "text section " + std::to_string(text++)
                                        : "data section " + std::to_string(data++)) +
                                " @ " + hex(to_cached(s.addr)) + " (" + hex(s.size) + " bytes)");
            }
        }
        lines.push_back("clearing bss");
        EXPECT_EQ(record(false), lines) << name;
    }
}

TEST_F(SampleTest, TheRelocatableObjectIsNoExecutable) {
    const Bytes object = read_file("reloc.elf");
    const u32 image = place(object);
    // ELF magic, but type 1: the driver takes the DOL path, and the ELF check refuses it.
    EXPECT_EQ(valid_elf_image(image), -1);
    EXPECT_STREQ(check_elf_image(image, static_cast<u32>(object.size())),
                 "error: the file is not a PowerPC ELF executable");
}

} // namespace
