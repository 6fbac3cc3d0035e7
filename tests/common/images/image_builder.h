// ELF and DOL images for the tests, laid out byte by byte as the formats define them
// (big-endian), so that each case can then change the one field it is about.
#pragma once

#include "platform/memory.h"

#include <string>
#include <vector>

namespace images_test {

using Bytes = std::vector<u8>;

inline u32 get32(const Bytes& b, u32 at) {
    return load_be32(b.data() + at);
}
inline void put32(Bytes& b, u32 at, u32 v) {
    store_be32(b.data() + at, v);
}
inline void put16(Bytes& b, u32 at, u16 v) {
    store_be16(b.data() + at, v);
}
inline Bytes pattern(u32 size, u8 seed) {
    Bytes b(size);
    for (u32 i = 0; i < size; ++i) {
        b[i] = static_cast<u8>(seed + i * 7);
    }
    return b;
}

namespace elf {
// ELF header.
constexpr u32 EI_CLASS = 4;
constexpr u32 EI_DATA = 5;
constexpr u32 e_type = 0x10;
constexpr u32 e_machine = 0x12;
constexpr u32 e_entry = 0x18;
constexpr u32 e_shoff = 0x20;
constexpr u32 e_shentsize = 0x2E;
constexpr u32 e_shnum = 0x30;
constexpr u32 e_shstrndx = 0x32;
constexpr u32 HEADER_SIZE = 0x34;
// Section header.
constexpr u32 sh_name = 0x00;
constexpr u32 sh_type = 0x04;
constexpr u32 sh_flags = 0x08;
constexpr u32 sh_addr = 0x0C;
constexpr u32 sh_offset = 0x10;
constexpr u32 sh_size = 0x14;
constexpr u32 SECTION_HEADER_SIZE = 40;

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
} // namespace elf

struct ElfSection {
    std::string name;
    u32 type;
    u32 flags;
    u32 addr;
    Bytes bytes;       // the contents of a section with bytes
    u32 nobits_size{}; // the size of a no-bits section
};

// An ELF32 big-endian PowerPC executable: the header, each section's bytes, the name table
// ".shstrtab" (the last section), then the section header table. Section 0 is the null
// section; sections[k] becomes section k + 1.
struct ElfImage {
    u16 type = elf::ET_EXEC;
    u16 machine = elf::EM_PPC;
    u32 entry = 0x80004000;
    std::vector<ElfSection> sections;

    Bytes build() const {
        using namespace elf;
        Bytes b(HEADER_SIZE, 0);
        b[0] = 0x7F, b[1] = 'E', b[2] = 'L', b[3] = 'F';
        b[EI_CLASS] = 1, b[EI_DATA] = 2, b[6] = 1;
        put16(b, e_type, type);
        put16(b, e_machine, machine);
        put32(b, 0x14, 1); // e_version
        put32(b, e_entry, entry);
        put16(b, 0x28, HEADER_SIZE); // e_ehsize
        put16(b, e_shentsize, SECTION_HEADER_SIZE);

        struct Placed {
            u32 name, type, flags, addr, offset, size;
        };
        std::vector<Placed> headers{{0, 0, 0, 0, 0, 0}};
        std::string names(1, '\0');
        const auto add_name = [&](const std::string& n) {
            const u32 at = static_cast<u32>(names.size());
            names += n + '\0';
            return at;
        };
        const auto align = [&] { b.resize((b.size() + 3) & ~size_t{3}); };
        for (const ElfSection& s : sections) {
            const u32 offset = static_cast<u32>(b.size());
            const bool nobits = s.type == SHT_NOBITS;
            if (!nobits) {
                b.insert(b.end(), s.bytes.begin(), s.bytes.end());
                align();
            }
            headers.push_back({add_name(s.name), s.type, s.flags, s.addr, offset,
                               nobits ? s.nobits_size : static_cast<u32>(s.bytes.size())});
        }
        const u32 names_name = add_name(".shstrtab");
        headers.push_back({names_name, SHT_STRTAB, 0, 0, static_cast<u32>(b.size()),
                           static_cast<u32>(names.size())});
        b.insert(b.end(), names.begin(), names.end());
        align();

        put32(b, e_shoff, static_cast<u32>(b.size()));
        put16(b, e_shnum, static_cast<u16>(headers.size()));
        put16(b, e_shstrndx, static_cast<u16>(headers.size() - 1));
        for (const Placed& h : headers) {
            const u32 at = static_cast<u32>(b.size());
            b.resize(b.size() + SECTION_HEADER_SIZE, 0);
            put32(b, at + sh_name, h.name);
            put32(b, at + sh_type, h.type);
            put32(b, at + sh_flags, h.flags);
            put32(b, at + sh_addr, h.addr);
            put32(b, at + sh_offset, h.offset);
            put32(b, at + sh_size, h.size);
        }
        return b;
    }
};

// Offset of section header i in the built image b.
inline u32 section_header(const Bytes& b, u32 i) {
    return get32(b, elf::e_shoff) + i * elf::SECTION_HEADER_SIZE;
}

namespace dol {
constexpr u32 TEXT_OFFSETS = 0x00;
constexpr u32 DATA_OFFSETS = 0x1C;
constexpr u32 TEXT_ADDRESSES = 0x48;
constexpr u32 DATA_ADDRESSES = 0x64;
constexpr u32 TEXT_SIZES = 0x90;
constexpr u32 DATA_SIZES = 0xAC;
constexpr u32 BSS_ADDRESS = 0xD8;
constexpr u32 BSS_SIZE = 0xDC;
constexpr u32 ENTRY_POINT = 0xE0;
constexpr u32 HEADER_SIZE = 0xE4;
constexpr u32 TEXT_SLOTS = 7;
constexpr u32 DATA_SLOTS = 11;
} // namespace dol

struct DolSection {
    bool text;
    u32 slot;
    u32 addr;
    Bytes bytes;
};

// A DOL image: the header, padded to 0x100 bytes, then the sections' bytes in the order given,
// each on a 32-byte boundary.
struct DolImage {
    std::vector<DolSection> sections;
    u32 bss_addr = 0;
    u32 bss_size = 0;
    u32 entry = 0x80004000;

    Bytes build() const {
        using namespace dol;
        Bytes b(0x100, 0);
        for (const DolSection& s : sections) {
            const u32 at = static_cast<u32>(b.size());
            put32(b, (s.text ? TEXT_OFFSETS : DATA_OFFSETS) + 4 * s.slot, at);
            put32(b, (s.text ? TEXT_ADDRESSES : DATA_ADDRESSES) + 4 * s.slot, s.addr);
            put32(b, (s.text ? TEXT_SIZES : DATA_SIZES) + 4 * s.slot,
                  static_cast<u32>(s.bytes.size()));
            b.insert(b.end(), s.bytes.begin(), s.bytes.end());
            b.resize((b.size() + 31) & ~size_t{31});
        }
        put32(b, BSS_ADDRESS, bss_addr);
        put32(b, BSS_SIZE, bss_size);
        put32(b, ENTRY_POINT, entry);
        return b;
    }
};

} // namespace images_test
