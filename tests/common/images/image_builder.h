// ELF and DOL images for the tests, laid out byte by byte as the formats define them
// (big-endian), so that each case can then change the one field it is about.
#pragma once

#include "common/dol_format.h"
#include "common/elf_format.h"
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
        put32(b, EI_MAG0, ELF_MAGIC);
        b[EI_CLASS] = ELFCLASS32, b[EI_DATA] = ELFDATA2MSB, b[EI_VERSION] = EV_CURRENT;
        put16(b, e_type, type);
        put16(b, e_machine, machine);
        put32(b, e_version, EV_CURRENT);
        put32(b, e_entry, entry);
        put16(b, e_ehsize, HEADER_SIZE);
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
