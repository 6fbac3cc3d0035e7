// The ELF32 file layout as the loader, the ELF-to-DOL converter and the tests read and write
// it: field offsets with the standard's names, read and written through the byte-order helpers
// (fields are big-endian in the PowerPC files met here), and the values they are compared with.
#pragma once

#include "platform/gctypes.h"
#include "platform/memory.h"

namespace elf {

// ELF header fields, by offset from the file's first byte.
constexpr u32 EI_MAG0 = 0x00;
constexpr u32 EI_CLASS = 0x04;
constexpr u32 EI_DATA = 0x05;
constexpr u32 EI_VERSION = 0x06;
constexpr u32 e_type = 0x10;
constexpr u32 e_machine = 0x12;
constexpr u32 e_version = 0x14;
constexpr u32 e_entry = 0x18;
constexpr u32 e_shoff = 0x20;
constexpr u32 e_ehsize = 0x28;
constexpr u32 e_shentsize = 0x2E;
constexpr u32 e_shnum = 0x30;
constexpr u32 e_shstrndx = 0x32;
constexpr u32 HEADER_SIZE = 0x34;
static_assert(e_shstrndx + 2 == HEADER_SIZE, "e_shstrndx is the header's last field");

// Section header fields, by offset from the header.
constexpr u32 sh_name = 0x00;
constexpr u32 sh_type = 0x04;
constexpr u32 sh_flags = 0x08;
constexpr u32 sh_addr = 0x0C;
constexpr u32 sh_offset = 0x10;
constexpr u32 sh_size = 0x14;
constexpr u32 SECTION_HEADER_SIZE = 40;
static_assert(sh_size + 5 * 4 == SECTION_HEADER_SIZE,
              "sh_size is followed by sh_link, sh_info, sh_addralign and sh_entsize");

// The four magic bytes 0x7F 'E' 'L' 'F' at EI_MAG0, read as one big-endian word.
constexpr u32 ELF_MAGIC = 0x7F454C46;
constexpr u8 ELFCLASS32 = 1;
constexpr u8 ELFDATA2MSB = 2;
constexpr u8 EV_CURRENT = 1;
constexpr u16 ET_REL = 1;
constexpr u16 ET_EXEC = 2;
constexpr u16 EM_386 = 3;
constexpr u16 EM_PPC = 20;
constexpr u32 SHT_PROGBITS = 1;
constexpr u32 SHT_SYMTAB = 2;
constexpr u32 SHT_STRTAB = 3;
constexpr u32 SHT_NOBITS = 8;
constexpr u32 SHF_WRITE = 0x1;
constexpr u32 SHF_ALLOC = 0x2;
constexpr u32 SHF_EXECINSTR = 0x4;
constexpr u32 SHF_TLS = 0x400;

// Whether a section of this type and these flags is a thread-local zero-filled template
// (.tbss): the pattern of each thread's own copy, not memory of the program. Linkers give it the
// address of what follows it, so it is never placed.
constexpr bool is_thread_template(u32 type, u32 flags) {
    return type == SHT_NOBITS && (flags & SHF_TLS) != 0;
}

// Where a section address or the entry point of an ELF file takes effect: the cached-segment
// form of a physical, cached or uncached address (low 30 bits kept, top bits set to 10).
constexpr u32 to_cached(u32 addr) {
    return (addr & PHYSICAL_MASK) | CACHED_SEGMENT;
}

} // namespace elf
