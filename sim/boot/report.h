// The text channel of a program for the console: its calls of OSReport, the function emulators
// of the console intercept by name (the console build mirrors its console text there, a line at
// a time). The symbol is found in the ELF file's symbol table; each call's printf format and
// arguments are formatted from console memory as the program sees it.
#pragma once

#include "platform/gctypes.h"
#include "sim/cpu/cpu.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace sim::boot {

// The address of the function symbol name in the ELF file's bytes (32-bit, big-endian), or
// nullopt: not an ELF file, no symbol table, no such symbol, or a table that lies outside the
// file.
std::optional<u32> elf_function(std::string_view file, std::string_view name);

// The text of printf(format, ...) as the program's call passes it: args are r3 (the format's
// address) to r10. The conversions of d, i, u, x, X, o, c, s, p and % (the numbers' flags,
// width and precision kept; the h, l and z lengths taken as 32 bits); a string or format
// outside RAM reads as "(bad address)"; arguments past r10 (on the stack) as 0.
std::string format_call(const cpu::Seen& memory, const std::array<u32, 8>& args);

// A line as the console build's mirror writes it back to the console's bytes: ^HH is the byte
// 0xHH, ^^ a caret.
std::string unmirror(std::string_view line);

} // namespace sim::boot
