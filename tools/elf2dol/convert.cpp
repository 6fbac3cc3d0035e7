#include "tools/elf2dol/convert.h"

#include "common/dol_format.h"
#include "common/elf_format.h"
#include "host/numbers.h"
#include "platform/memory.h"

#include <algorithm>
#include <string>

namespace elf2dol {

namespace {

using namespace elf;

// The DOL file's layout: the header, padded; the sections follow it, each on a 32-byte
// boundary.
constexpr u32 DOL_HEADER_ROOM = 0x100;
constexpr u32 DOL_SECTION_ALIGN = 32;

// One loadable section as convert collected it. The name serves error messages only and never
// reaches the DOL.
struct Section {
    std::string name;
    u32 address; // in the cached segment
    u32 size;
    u32 offset; // in the ELF file
};

// Subtracts instead of adding, so no sum can wrap; the first test keeps len - offset from going
// below zero. An empty range right at the end (offset 0x100, size 0, len 0x100) counts as inside.
bool within(u64 offset, u64 size, u64 len) {
    return offset <= len && size <= len - offset;
}

// Bounds-checked big-endian access to the file. It holds a view, so the caller's bytes must
// outlive it.
class Reader {
  public:
    explicit Reader(std::span<const u8> elf) : elf_(elf) {}
    u32 word(u64 at) const { return load_be32(bytes(at, 4)); }
    u16 half(u64 at) const { return load_be16(bytes(at, 2)); }
    // word and half go through here. Offsets are 64-bit so that a table offset plus a field offset
    // cannot wrap back into the file.
    const u8* bytes(u64 at, u64 len) const {
        if (!within(at, len, elf_.size())) {
            throw ConversionError("the file is cut short: it ends at byte " +
                                  std::to_string(elf_.size()));
        }
        return elf_.data() + at;
    }
    // The NUL-terminated name at offset name of the string table section whose header is at
    // table; "#index" when there is none.
    std::string name(u64 table, u32 name, u32 index) const {
        if (word(table + sh_type) == SHT_STRTAB) {
            const u32 offset = word(table + sh_offset);
            const u32 size = word(table + sh_size);
            // A damaged string table must not stop a conversion, so these tests lead to "#index"
            // instead of throwing. The search for the NUL ends with the section, and an
            // unterminated name falls back too.
            if (name < size && within(offset, size, elf_.size())) {
                const u8* s = elf_.data() + offset + name;
                const u8* end = elf_.data() + offset + size;
                const u8* nul = std::find(s, end, u8{0});
                if (nul != end) {
                    return std::string(s, nul);
                }
            }
        }
        return "#" + std::to_string(index);
    }

  private:
    std::span<const u8> elf_;
};

void check_header(const Reader& r, std::span<const u8> elf) {
    // The length is tested first so that a tiny file is reported as not ELF, not as cut short by
    // word.
    if (elf.size() < 4 || r.word(EI_MAG0) != ELF_MAGIC) {
        throw ConversionError("not an ELF file");
    }
    if (elf.size() < HEADER_SIZE) {
        throw ConversionError("the file is cut short inside the ELF header");
    }
    if (elf[EI_CLASS] != ELFCLASS32 || elf[EI_DATA] != ELFDATA2MSB) {
        throw ConversionError("not a 32-bit big-endian ELF file");
    }
    const u16 type = r.half(e_type);
    if (type == ET_REL) {
        throw ConversionError("a relocatable object, not an executable: link it first");
    }
    if (type != ET_EXEC) {
        throw ConversionError("not an executable (ELF type " + std::to_string(type) + ")");
    }
    const u16 machine = r.half(e_machine);
    if (machine != EM_PPC) {
        throw ConversionError("not a PowerPC executable (ELF machine " + std::to_string(machine) +
                              ")");
    }
    // convert steps through the table by SECTION_HEADER_SIZE, so another entry size would misplace
    // every header after the first. With no sections the entry size is not used.
    if (r.half(e_shnum) != 0 && r.half(e_shentsize) != SECTION_HEADER_SIZE) {
        throw ConversionError("section headers of " + std::to_string(r.half(e_shentsize)) +
                              " bytes, not 40");
    }
}

// offsets, addresses and sizes are the header positions of three tables of 32-bit words, section i
// using the word at 4 * i. The caller must already have limited the count to the slots and checked
// that each section's bytes lie in elf.
void store_slots(std::vector<u8>& out, const std::vector<Section>& sections, u32 offsets,
                 u32 addresses, u32 sizes, std::span<const u8> elf) {
    for (u32 i = 0; i < sections.size(); ++i) {
        const Section& s = sections[i];
        const u32 at = static_cast<u32>(out.size());
        // out.data() is fetched anew for each store because the insert and resize below may move
        // the buffer.
        store_be32(out.data() + offsets + 4 * i, at);
        store_be32(out.data() + addresses + 4 * i, s.address);
        store_be32(out.data() + sizes + 4 * i, s.size);
        out.insert(out.end(), elf.begin() + s.offset, elf.begin() + s.offset + s.size);
        // Pads with zeros so that the next section starts aligned: one of 0x45 bytes at 0x100 ends
        // at 0x145, and out grows to 0x160.
        out.resize((out.size() + DOL_SECTION_ALIGN - 1) / DOL_SECTION_ALIGN * DOL_SECTION_ALIGN);
    }
}

} // namespace

std::vector<u8> convert(std::span<const u8> elf) {
    const Reader r(elf);
    check_header(r, elf);
    const u32 shoff = r.word(e_shoff);
    const u32 shnum = r.half(e_shnum);
    if (!within(shoff, u64{shnum} * SECTION_HEADER_SIZE, elf.size())) {
        throw ConversionError("the section header table lies outside the file");
    }
    const u64 names = u64{shoff} + u64{r.half(e_shstrndx)} * SECTION_HEADER_SIZE;

    std::vector<Section> text, data, bss;
    for (u32 i = 0; i < shnum; ++i) {
        const u64 sh = u64{shoff} + u64{i} * SECTION_HEADER_SIZE;
        const u32 addr = r.word(sh + sh_addr);
        const u32 size = r.word(sh + sh_size);
        const u32 flags = r.word(sh + sh_flags);
        const u32 type = r.word(sh + sh_type);
        if ((flags & SHF_ALLOC) == 0 || is_thread_template(type, flags) || addr == 0 || size == 0) {
            continue;
        }
        Section s{within(names, SECTION_HEADER_SIZE, elf.size())
                      ? r.name(names, r.word(sh + sh_name), i)
                      : "#" + std::to_string(i),
                  to_cached(addr), size, r.word(sh + sh_offset)};
        if (type == SHT_NOBITS) {
            bss.push_back(s);
            continue;
        }
        if (!within(s.offset, s.size, elf.size())) {
            throw ConversionError("the bytes of section " + s.name + " lie outside the file");
        }
        ((flags & SHF_EXECINSTR) != 0 ? text : data).push_back(s);
    }
    if (text.size() > dol::TEXT_SLOTS) {
        throw ConversionError(std::to_string(text.size()) +
                              " text sections: a DOL file holds at most 7");
    }
    if (data.size() > dol::DATA_SLOTS) {
        throw ConversionError(std::to_string(data.size()) +
                              " data sections: a DOL file holds at most 11");
    }
    if (text.empty() && data.empty() && bss.empty()) {
        throw ConversionError("no section to load");
    }

    // One zero-filled region spans every no-bits section. It is cleared after the sections
    // with bytes are placed, so none of them may lie inside it.
    u32 bss_address = 0;
    u32 bss_size = 0;
    if (!bss.empty()) {
        u64 begin = bss.front().address;
        u64 end = begin;
        for (const Section& s : bss) {
            begin = std::min<u64>(begin, s.address);
            end = std::max<u64>(end, u64{s.address} + s.size);
        }
        for (const auto* list : {&text, &data}) {
            for (const Section& s : *list) {
                if (s.address < end && begin < u64{s.address} + s.size) {
                    throw ConversionError(
                        "section " + s.name +
                        " lies inside the zero-filled "
                        "region " +
                        host::hex(static_cast<u32>(begin), 8, host::Letters::Small) + " to " +
                        host::hex(static_cast<u32>(end - 1), 8, host::Letters::Small) +
                        " that spans the no-bits sections");
                }
            }
        }
        bss_address = static_cast<u32>(begin);
        bss_size = static_cast<u32>(end - begin);
    }

    std::vector<u8> out(DOL_HEADER_ROOM, 0);
    store_slots(out, text, dol::TEXT_OFFSETS, dol::TEXT_ADDRESSES, dol::TEXT_SIZES, elf);
    store_slots(out, data, dol::DATA_OFFSETS, dol::DATA_ADDRESSES, dol::DATA_SIZES, elf);
    store_be32(out.data() + dol::BSS_ADDRESS, bss_address);
    store_be32(out.data() + dol::BSS_SIZE, bss_size);
    store_be32(out.data() + dol::ENTRY_POINT, to_cached(r.word(e_entry)));
    return out;
}

} // namespace elf2dol
