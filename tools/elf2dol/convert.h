// Conversion of a PowerPC ELF executable into a DOL executable.
//
// The DOL is made from the ELF's section headers, with the rules by which the ELF loader places
// an image: every allocated section with an address and a size, code sections (executable flag)
// into the text slots, the other sections with bytes into the data slots, both in section
// order, and the no-bits sections into the one zero-filled region, which reaches from the lowest
// of them to the end of the highest (what lies between is cleared too). Addresses and the entry
// point are written in the cached segment, as the ELF loader translates them, since the DOL loader
// uses them as stored: a program linked at physical or uncached addresses then lands in the same
// memory from either file.
#pragma once

#include "platform/gctypes.h"

#include <span>
#include <stdexcept>
#include <vector>

namespace elf2dol {

// What keeps an ELF file from becoming a DOL file; what() is one line without a line feed.
struct ConversionError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The DOL file for the ELF file elf. Throws ConversionError for a file that is not a 32-bit
// big-endian PowerPC ELF executable, that is cut short, whose sections do not fit the DOL's
// slots, or whose zero-filled region would take in a section with bytes.
std::vector<u8> convert(std::span<const u8> elf);

} // namespace elf2dol
