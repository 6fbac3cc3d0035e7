// The console C library's formatted output: each conversion the programs use, against the
// text expected and against the host's own printf; and what it leaves as written.
#include "console/format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace {

void append(void* context, const char* text, size_t n) {
    static_cast<std::string*>(context)->append(text, n);
}

// The text format gives, and its count of characters.
struct Formatted {
    std::string text;
    int length;
};

Formatted console_format(const char* f, ...) {
    std::string out;
    va_list ap;
    va_start(ap, f);
    const int n = format(append, &out, f, ap);
    va_end(ap);
    return {out, n};
}

std::string host_format(const char* f, ...) {
    char buffer[256];
    va_list ap;
    va_start(ap, f);
    std::vsnprintf(buffer, sizeof buffer, f, ap);
    va_end(ap);
    return buffer;
}

struct Case {
    const char* what;
    Formatted got;
    std::string host; // the host's printf, for the conversions it shares; empty: not compared
    const char* expected;
};

TEST(ConsoleFormat, ConversionsTheProgramsUse) {
    const char* name = "MEM1.ELF";
    const Case cases[] = {
        {"plain text", console_format("Pellowin"), host_format("Pellowin"), "Pellowin"},
        {"%d", console_format("%d|%d|%d", 0, -7, 2147483647),
         host_format("%d|%d|%d", 0, -7, 2147483647), "0|-7|2147483647"},
        {"%i of the smallest int", console_format("%i", -2147483647 - 1),
         host_format("%i", -2147483647 - 1), "-2147483648"},
        {"%u", console_format("%u bytes", 4294967295u), host_format("%u bytes", 4294967295u),
         "4294967295 bytes"},
        {"%x and %X", console_format("%x:%X", 0xBCu, 0xABCDEFu),
         host_format("%x:%X", 0xBCu, 0xABCDEFu), "bc:ABCDEF"},
        {"zero-padded hex", console_format("%08X %08x %04X", 0x80A00000u, 0x2Au, 0x1u),
         host_format("%08X %08x %04X", 0x80A00000u, 0x2Au, 0x1u), "80A00000 0000002a 0001"},
        {"a width wider than needed, spaces", console_format("[%5u][%3d]", 42u, -4),
         host_format("[%5u][%3d]", 42u, -4), "[   42][ -4]"},
        {"zero padding after the sign", console_format("%05d", -42), host_format("%05d", -42),
         "-0042"},
        {"a width narrower than the number", console_format("%2u", 12345u),
         host_format("%2u", 12345u), "12345"},
        {"%s", console_format("elf/%s", name), host_format("elf/%s", name), "elf/MEM1.ELF"},
        {"%.*s cuts the string", console_format("(%.*s)", 4, name), host_format("(%.*s)", 4, name),
         "(MEM1)"},
        {"%.Ns cuts the string", console_format("(%.2s)", name), host_format("(%.2s)", name),
         "(ME)"},
        {"a precision longer than the string", console_format("(%.*s)", 40, name),
         host_format("(%.*s)", 40, name), "(MEM1.ELF)"},
        {"%s padded", console_format("[%10s]", name), host_format("[%10s]", name), "[  MEM1.ELF]"},
        {"%s of none", console_format("%s", static_cast<const char*>(nullptr)), "", "(null)"},
        {"%%", console_format("100%%"), host_format("100%%"), "100%"},
        // Not conversions of this library: written as they stand, their argument not taken.
        {"%c", console_format("%c|%u", 7u), "", "%c|7"},
        {"length modifier", console_format("%lu", 7ul), "", "%lu"},
        {"left-justify flag", console_format("%-3d", 7), "", "%-3d"},
        {"a % at the end", console_format("50%"), "", "50%"},
        {"a % and a width at the end", console_format("50%08"), "", "50%08"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.got.text, c.expected) << c.what;
        EXPECT_EQ(c.got.length, static_cast<int>(c.got.text.size())) << c.what;
        if (!c.host.empty()) {
            EXPECT_EQ(c.got.text, c.host) << c.what;
        }
    }
}

int buffered(char* buffer, size_t size, const char* f, ...) {
    va_list ap;
    va_start(ap, f);
    const int length = format_to_buffer(buffer, size, f, ap);
    va_end(ap);
    return length;
}

// Into a buffer: cut to its size less one and terminated, the whole text's length returned;
// nothing is written past it, nor at all into a buffer of no bytes.
TEST(ConsoleFormat, IntoABufferTheTextIsCutAndTerminated) {
    struct Sized {
        size_t size;
        const char* expected;
    };
    for (const Sized& c : {Sized{64, "elf/MEM1.ELF"}, Sized{13, "elf/MEM1.ELF"},
                           Sized{12, "elf/MEM1.EL"}, Sized{5, "elf/"}, Sized{1, ""}}) {
        char buffer[65];
        std::fill(std::begin(buffer), std::end(buffer), 'Z');
        EXPECT_EQ(buffered(buffer, c.size, "elf/%s", "MEM1.ELF"), 12) << c.size;
        EXPECT_STREQ(buffer, c.expected) << c.size;
        EXPECT_EQ(buffer[c.size], 'Z') << c.size;
    }
    char untouched = 'Z';
    EXPECT_EQ(buffered(&untouched, 0, "%u", 123u), 3);
    EXPECT_EQ(untouched, 'Z');
}

} // namespace
