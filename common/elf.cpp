#include "common/elf.h"

#include "common/elf_format.h"
#include "common/image_check.h"
#include "platform/cache.h"
#include "platform/memory.h"

#include <cstdio>
#include <cstring>

namespace {

// Every section header is taken to be SECTION_HEADER_SIZE bytes long, whatever e_shentsize says.
using namespace elf;

// Longest section name a check's reason quotes.
constexpr int REASON_NAME_MAX = 32;

// Whether load_elf_image places the section whose header is at sh: allocated, with an address
// and bytes, and not a thread-local template.
bool is_placed(const u8* sh) {
    const u32 flags = load_be32(sh + sh_flags);
    return (flags & SHF_ALLOC) != 0 && !is_thread_template(load_be32(sh + sh_type), flags) &&
           load_be32(sh + sh_addr) != 0 && load_be32(sh + sh_size) != 0;
}

// The section-name string table, when the header at e_shstrndx describes one.
struct Names {
    bool present;
    u32 offset;
    u32 size;
};

// How a check's reason names a section: its index, and its name when the image has names.
struct Label {
    char text[24 + REASON_NAME_MAX];
};

// The label of section i of file, whose name (when names are present) has been checked to end
// within the name table.
Label section_label(const u8* file, const Names& names, u32 i) {
    Label l;
    if (!names.present) {
        std::snprintf(l.text, sizeof l.text, image_text().elf_label, i);
        return l;
    }
    const u8* sh = file + load_be32(file + e_shoff) + i * SECTION_HEADER_SIZE;
    std::snprintf(l.text, sizeof l.text, image_text().elf_named_label, i, REASON_NAME_MAX,
                  reinterpret_cast<const char*>(file + names.offset + load_be32(sh + sh_name)));
    return l;
}

// The NUL-terminated string at console address addr.
const char* string_at(u32 addr) {
    u32 len = 0;
    while (*mem_ptr(addr + len, 1) != 0) {
        ++len;
    }
    return reinterpret_cast<const char*>(mem_ptr(addr, len + 1));
}

} // namespace

s32 valid_elf_image(u32 image) {
    if (load_be32(mem_ptr(image + EI_MAG0, 4)) != ELF_MAGIC) {
        return 0;
    }
    const u8* ids = mem_ptr(image + e_type, 4);
    if (load_be16(ids) == ET_EXEC && load_be16(ids + e_machine - e_type) == EM_PPC) {
        return 1;
    }
    return -1;
}

const char* check_elf_image(u32 image, u32 len) {
    if (len < HEADER_SIZE) {
        return image_refusal(image_text().elf_short, len);
    }
    if (valid_elf_image(image) != 1) {
        return image_refusal("%s", image_text().elf_not_powerpc);
    }
    const u8* file = mem_ptr(image, len);
    const u32 shoff = load_be32(file + e_shoff);
    const u32 shnum = load_be16(file + e_shnum);
    const u32 shstrndx = load_be16(file + e_shstrndx);
    if (!image_in_file(shoff, u64{shnum} * SECTION_HEADER_SIZE, len)) {
        return image_refusal("%s", image_text().elf_headers_outside);
    }
    // The name table's header is read even when the table holds no header at that index.
    if (!image_in_file(shoff, (u64{shstrndx} + 1) * SECTION_HEADER_SIZE, len)) {
        return image_refusal("%s", image_text().elf_names_header_outside);
    }
    const u8* names_header = file + shoff + shstrndx * SECTION_HEADER_SIZE;
    const Names names = {load_be32(names_header + sh_type) == SHT_STRTAB,
                         load_be32(names_header + sh_offset), load_be32(names_header + sh_size)};
    if (names.present && !image_in_file(names.offset, names.size, len)) {
        return image_refusal("%s", image_text().elf_names_outside);
    }

    PlacedSections placed;
    for (u32 i = 0; i < shnum; ++i) {
        const u8* sh = file + shoff + i * SECTION_HEADER_SIZE;
        if (!is_placed(sh)) {
            continue;
        }
        // The name the load prints must end within the table.
        const u32 name = load_be32(sh + sh_name);
        if (names.present && (name >= names.size || std::memchr(file + names.offset + name, 0,
                                                                names.size - name) == nullptr)) {
            return image_refusal(image_text().elf_no_name, i);
        }
        const Label label = section_label(file, names, i);
        const u32 size = load_be32(sh + sh_size);
        const bool nobits = load_be32(sh + sh_type) == SHT_NOBITS;
        if (!nobits && !image_in_file(load_be32(sh + sh_offset), size, len)) {
            return image_refusal(image_text().outside_file, label.text);
        }
        const u32 destination = to_cached(load_be32(sh + sh_addr));
        if (const char* why = image_placement_refusal(label.text, destination, size, image, len)) {
            return why;
        }
        if (placed.count == MAX_PLACED_SECTIONS) {
            return image_refusal(image_text().too_many_sections, MAX_PLACED_SECTIONS);
        }
        const bool code = !nobits && (load_be32(sh + sh_flags) & SHF_EXECINSTR) != 0;
        u32 other = 0;
        if (!image_add_section(&placed, {destination & PHYSICAL_MASK, size, code, i}, &other)) {
            return image_refusal(image_text().overlaps, label.text, destination, size,
                                 section_label(file, names, other).text);
        }
    }
    return image_entry_refusal(placed, to_cached(load_be32(file + e_entry)));
}

u32 load_elf_image(u32 image) {
    const u8* header = mem_ptr(image, HEADER_SIZE);
    const u32 shoff = load_be32(header + e_shoff);
    const u32 shnum = load_be16(header + e_shnum);
    const u8* names_header = mem_ptr(
        image + shoff + load_be16(header + e_shstrndx) * SECTION_HEADER_SIZE, SECTION_HEADER_SIZE);
    const bool has_names = load_be32(names_header + sh_type) == SHT_STRTAB;
    const u32 names = image + load_be32(names_header + sh_offset);

    image_placement_begin();
    for (u32 i = 0; i < shnum; ++i) {
        u8* sh = mem_ptr(image + shoff + i * SECTION_HEADER_SIZE, SECTION_HEADER_SIZE);
        if (!is_placed(sh)) {
            continue;
        }
        const u32 linked = load_be32(sh + sh_addr);
        const u32 destination = to_cached(linked);
        const u32 size = load_be32(sh + sh_size);
        const bool nobits = load_be32(sh + sh_type) == SHT_NOBITS;
        image_placed(linked, destination, size);
        // The header table in the image keeps the address the section was placed at.
        store_be32(sh + sh_addr, destination);
        if (has_names) {
            std::printf("%sing section %s @ 0x%08x (0x%08x bytes)\n", nobits ? "clear" : "load",
                        string_at(names + load_be32(sh + sh_name)), destination, size);
        }
        if (nobits) {
            std::memset(mem_ptr(destination, size), 0, size);
        } else {
            std::memcpy(mem_ptr(destination, size),
                        mem_ptr(image + load_be32(sh + sh_offset), size), size);
        }
        DCFlushRangeNoSync(destination, size);
    }
    return to_cached(load_be32(header + e_entry));
}
