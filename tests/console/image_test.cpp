// The programs for the console: each ELF file's memory image from 0x80A00000 to the end of its
// data is a DOL file of its own, whose header describes the image as the ELF file lays it out.
#include "common/dol_format.h"
#include "common/elf_format.h"
#include "platform/memory.h"
#include "tests/e2e/harness.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

struct Section {
    u32 type;
    u32 addr;
    u32 offset;
    u32 size;
};

class ConsoleImage : public testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        const std::string base = std::string(CONSOLE_DIR) + "/" + GetParam();
        elf_ = e2e::read_file(base + ".elf");
        image_ = e2e::read_file(base + ".img");
        ASSERT_GE(elf_.size(), elf::HEADER_SIZE);
        ASSERT_GE(image_.size(), dol::HEADER_SIZE);
    }

    const u8* elf_at(u32 offset) const { return reinterpret_cast<const u8*>(elf_.data()) + offset; }
    u32 word(u32 offset) const {
        return load_be32(reinterpret_cast<const u8*>(image_.data()) + offset);
    }

    std::optional<Section> section(const std::string& name) const {
        const u32 shoff = load_be32(elf_at(elf::e_shoff));
        const u16 shnum = load_be16(elf_at(elf::e_shnum));
        const u8* names =
            elf_at(shoff + load_be16(elf_at(elf::e_shstrndx)) * elf::SECTION_HEADER_SIZE);
        const u32 names_offset = load_be32(names + elf::sh_offset);
        for (u32 i = 0; i < shnum; ++i) {
            const u8* sh = elf_at(shoff + i * elf::SECTION_HEADER_SIZE);
            if (name == elf_.c_str() + names_offset + load_be32(sh + elf::sh_name)) {
                return Section{load_be32(sh + elf::sh_type), load_be32(sh + elf::sh_addr),
                               load_be32(sh + elf::sh_offset), load_be32(sh + elf::sh_size)};
            }
        }
        return std::nullopt;
    }

    std::string elf_;
    std::string image_;
};

TEST_P(ConsoleImage, HeaderDescribesTheImageItself) {
    const auto header = section(".header");
    const auto text = section(".text");
    const auto data = section(".data");
    const auto bss = section(".bss");
    ASSERT_TRUE(header && text && data && bss);
    EXPECT_EQ(header->addr, LOADER_BASE);
    EXPECT_EQ(header->size, dol::HEADER_SIZE);

    // One text section: the code, at file offset 0x100, loaded at 0x80A00100, the entry point.
    EXPECT_EQ(word(dol::TEXT_OFFSETS), 0x100u);
    EXPECT_EQ(word(dol::TEXT_ADDRESSES), 0x80A00100u);
    EXPECT_EQ(text->addr, 0x80A00100u);
    EXPECT_EQ(word(dol::TEXT_SIZES), text->size);
    EXPECT_EQ(word(dol::ENTRY_POINT), 0x80A00100u);
    EXPECT_EQ(load_be32(elf_at(elf::e_entry)), 0x80A00100u);
    // One data section: what follows the code, at its own offset in the image.
    EXPECT_EQ(word(dol::DATA_OFFSETS), data->addr - LOADER_BASE);
    EXPECT_EQ(word(dol::DATA_ADDRESSES), data->addr);
    EXPECT_EQ(word(dol::DATA_SIZES), data->size);
    EXPECT_EQ(text->addr + text->size, data->addr);
    // The zero-filled region after the data, not in the file.
    EXPECT_EQ(bss->type, elf::SHT_NOBITS);
    EXPECT_EQ(word(dol::BSS_ADDRESS), bss->addr);
    EXPECT_EQ(word(dol::BSS_SIZE), bss->size);
    EXPECT_GE(bss->addr, data->addr + data->size);
    for (u32 slot = 1; slot < dol::TEXT_SLOTS; ++slot) {
        EXPECT_EQ(word(dol::TEXT_OFFSETS + 4 * slot) | word(dol::TEXT_ADDRESSES + 4 * slot) |
                      word(dol::TEXT_SIZES + 4 * slot),
                  0u);
    }
    for (u32 slot = 1; slot < dol::DATA_SLOTS; ++slot) {
        EXPECT_EQ(word(dol::DATA_OFFSETS + 4 * slot) | word(dol::DATA_ADDRESSES + 4 * slot) |
                      word(dol::DATA_SIZES + 4 * slot),
                  0u);
    }

    // The image is that DOL file: it ends with the data, and holds the sections' bytes where
    // the header says.
    ASSERT_EQ(image_.size(), word(dol::DATA_OFFSETS) + data->size);
    EXPECT_EQ(image_.compare(0x100, text->size, elf_, text->offset, text->size), 0);
    EXPECT_EQ(image_.compare(word(dol::DATA_OFFSETS), data->size, elf_, data->offset, data->size),
              0);
}

TEST_P(ConsoleImage, MarkedAsAProgramForTheConsoleWithItsStacksAboveIt) {
    const auto text = section(".text");
    const auto bss = section(".bss");
    const auto stack = section(".stack");
    ASSERT_TRUE(text && bss && stack);
    // mtspr HID4,rS: the console processor's own register, written at start-up.
    bool marked = false;
    for (u32 at = 0; at + 4 <= text->size; at += 4) {
        marked = marked || (load_be32(elf_at(text->offset + at)) & 0xFC1FFFFF) == 0x7C13FBA6;
    }
    EXPECT_TRUE(marked);
    // The main stack (128 KB) and the interrupt stack (16 KB), above the zero-filled region.
    EXPECT_EQ(stack->type, elf::SHT_NOBITS);
    EXPECT_GE(stack->addr, bss->addr + bss->size);
    EXPECT_EQ(stack->size, (128u + 16u) << 10);
    EXPECT_LE(stack->addr + stack->size, LOADER_TOP);
}

// The programs the build makes, from its list (names separated by commas).
std::vector<std::string> programs() {
    std::vector<std::string> names;
    std::string list = CONSOLE_PROGRAMS;
    for (size_t at; (at = list.find(',')) != std::string::npos; list.erase(0, at + 1)) {
        names.push_back(list.substr(0, at));
    }
    names.push_back(list);
    return names;
}

INSTANTIATE_TEST_SUITE_P(Programs, ConsoleImage, testing::ValuesIn(programs()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             return info.param;
                         });

} // namespace
