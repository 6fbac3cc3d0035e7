// The text channel of a program for the console: its OSReport function found in its ELF file,
// each call's printf arguments formatted from console memory, the mirror's escapes undone.
#include "sim/boot/report.h"

#include "platform/memory.h"
#include "sim/memory.h"
#include "tests/e2e/harness.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The address the link map gives the symbol: its line "0xADDRESS   NAME".
std::optional<u32> map_address(const std::string& map, const std::string& name) {
    for (const std::string& line : e2e::split_lines(map)) {
        const size_t at = line.find("0x");
        // The space before the name keeps a longer symbol that merely ends in it from matching,
        // and the address must be the first thing on the line after any blanks.
        if (at != std::string::npos && line.ends_with(" " + name) &&
            line.find_first_not_of(' ') == at) {
            // Base 16 accepts the 0x prefix, and stoul stops at the blank after the digits, so the
            // name need not be cut off.
            return static_cast<u32>(std::stoul(line.substr(at), nullptr, 16));
        }
    }
    return std::nullopt;
}

TEST(Report, FindsTheFunctionInTheElfFilesSymbolTable) {
    const std::string elf = e2e::read_file(CONSOLE_LOADER_TEXT);
    const auto linked = map_address(e2e::read_file(CONSOLE_LOADER_TEXT_MAP), "OSReport");
    // Without this stop, a symbol missing from the map would compare as nullopt with nullopt below
    // and pass.
    ASSERT_TRUE(linked);
    EXPECT_EQ(sim::boot::elf_function(elf, "OSReport"), linked);
    // One letter short: a prefix of a symbol's name must not count as a match.
    EXPECT_EQ(sim::boot::elf_function(elf, "OSRepor"), std::nullopt);
    struct Case {
        const char* what;
        std::string file;
    };
    std::string far_table = elf;
    // Bytes 32 to 35 of a 32-bit ELF header hold that offset, highest byte first in a big-endian
    // file, so it becomes at least 0x7F000000.
    far_table[32] = '\x7F'; // the section headers' offset past the end
    const Case broken[] = {{"not an ELF file", "hello"},
                           {"cut in its header", elf.substr(0, 40)},
                           {"cut before its section headers", elf.substr(0, elf.size() / 2)},
                           {"section headers outside the file", far_table}};
    for (const Case& c : broken) {
        EXPECT_EQ(sim::boot::elf_function(c.file, "OSReport"), std::nullopt) << c.what;
    }
}

TEST(Report, FormatsTheCallFromConsoleMemory) {
    sim::Memory store;
    // Null stands for an address outside RAM; the cases below expect it to print as "(bad
    // address)".
    const sim::cpu::Seen memory = [&store](u32 addr, u32 len) -> const u8* {
        return ram_physical(addr, len) ? store.cpu(addr, len) : nullptr;
    };
    u32 next = 0x80100000;
    // Copies the string with its final NUL into a slot of 0x100 bytes, so one of 256 characters or
    // more would run into the next slot.
    const auto put = [&](const std::string& s) {
        const u32 at = next;
        std::memcpy(store.cpu(at, static_cast<u32>(s.size() + 1)), s.c_str(), s.size() + 1);
        next += 0x100;
        return at;
    };
    struct Case {
        std::string format;
        std::vector<u32> args; // r4 on
        std::string text;
    };
    const u32 name = put("Pellowin");
    // The eight-number case has one conversion more than the seven words after the format can
    // serve, and the last prints 0.
    const Case cases[] = {
        {"%s\n", {name}, "Pellowin\n"},
        {"%d %i %u", {static_cast<u32>(-5), 7, 0xFFFFFFFF}, "-5 7 4294967295"},
        {"%x %X %08x %o", {0xBEEF, 0xBEEF, 0x12, 8}, "beef BEEF 00000012 10"},
        {"[%5d|%-5d|%+d]", {42, 42, 42}, "[   42|42   |+42]"},
        {"%lu %zu %hd", {1, 2, 3}, "1 2 3"},
        {"%c%c 100%%", {'o', 'k'}, "ok 100%"},
        {"%p", {0x80A00000}, "0x80a00000"},
        {"%s", {0x00000010}, "(bad address)"},
        {"%d %d %d %d %d %d %d %d", {1, 2, 3, 4, 5, 6, 7}, "1 2 3 4 5 6 7 0"},
        {"cut %", {}, "cut "},
    };
    for (const Case& c : cases) {
        // Word 0 is the format's address and the case's values follow from word 1, so a case may
        // have at most seven; words not given stay 0.
        std::array<u32, 8> args{};
        args[0] = put(c.format);
        for (size_t i = 0; i < c.args.size(); ++i) {
            args[i + 1] = c.args[i];
        }
        EXPECT_EQ(sim::boot::format_call(memory, args), c.text) << c.format;
    }
    // Here the format's own address is unreadable, so the message replaces the whole text.
    EXPECT_EQ(sim::boot::format_call(memory, {0xCC000000}), "(bad address)");
}

TEST(Report, UndoesTheMirrorsEscapes) {
    struct Case {
        const char* mirrored;
        std::string text;
    };
    // A caret and two upper-case hex digits make one byte, so ^7Ex gives 0x7E, "~", then x. A
    // caret at the end, before G1 or before lower-case e9 stays as it is, and so does a raw escape
    // byte.
    const Case cases[] = {{"caf^E9", "caf\xE9"},
                          {"a^^b", "a^b"},
                          {"^7Ex", "~x"},
                          {"end^", "end^"},
                          {"^G1 and ^e9", "^G1 and ^e9"},
                          {"\x1b[2J>>MEM1.ELF", "\x1b[2J>>MEM1.ELF"}};
    for (const Case& c : cases) {
        EXPECT_EQ(sim::boot::unmirror(c.mirrored), c.text) << c.mirrored;
    }
}

} // namespace
