// What a load of an accepted image may leave behind: the running loader's memory untouched
// and the file's own bytes as they were, but for the ELF loader's rewritten section addresses.
#pragma once

#include "tests/common/images/image_builder.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace images_test {

constexpr u32 LOAD_BUFFER = 0x92000000;

// The first byte of [from, to) in console memory that is not 0, if any.
inline std::optional<u32> first_nonzero(u32 from, u32 to) {
    // Compared a block at a time with memcmp: the loader's memory is megabytes long.
    static const u8 zeros[0x10000] = {};
    const u8* p = mem_ptr(from, to - from);
    for (u32 at = 0; at < to - from; at += sizeof zeros) {
        const u32 n = std::min<u32>(sizeof zeros, to - from - at);
        if (std::memcmp(p + at, zeros, n) != 0) {
            for (u32 i = at;; ++i) {
                if (p[i] != 0) {
                    return from + i;
                }
            }
        }
    }
    return std::nullopt;
}

// Calls placed(section header offset) for each section of the ELF image b that the ELF loader
// places: allocated, with an address and bytes, and not a thread-local zero-filled template.
template <typename Placed> void for_each_placed_section(const Bytes& b, Placed placed) {
    using namespace elf;
    for (u32 i = 0; i < load_be16(b.data() + e_shnum); ++i) {
        const u32 sh = section_header(b, i);
        const u32 flags = get32(b, sh + sh_flags);
        if ((flags & SHF_ALLOC) != 0 && !is_thread_template(get32(b, sh + sh_type), flags) &&
            get32(b, sh + sh_addr) != 0 && get32(b, sh + sh_size) != 0) {
            placed(sh);
        }
    }
}

// The ELF image b as the ELF loader leaves it in the load buffer: every placed section's
// sh_addr rewritten to its cached form, nothing else changed.
inline Bytes after_elf_load(Bytes b) {
    for_each_placed_section(b, [&](u32 sh) {
        put32(b, sh + elf::sh_addr, elf::to_cached(get32(b, sh + elf::sh_addr)));
    });
    return b;
}

// A range of console memory.
struct Range {
    u32 addr;
    u32 size;
};

// The ranges of console memory that the load of the image b, which its check accepted, writes:
// the placed sections and, for a DOL image, the zero-filled region.
inline std::vector<Range> load_destinations(const Bytes& b, bool is_elf) {
    std::vector<Range> out;
    if (is_elf) {
        for_each_placed_section(b, [&](u32 sh) {
            out.push_back(
                {elf::to_cached(get32(b, sh + elf::sh_addr)), get32(b, sh + elf::sh_size)});
        });
        return out;
    }
    using namespace dol;
    const auto slots = [&](u32 addresses, u32 sizes, u32 count) {
        for (u32 i = 0; i < count; ++i) {
            const Range r{get32(b, addresses + 4 * i), get32(b, sizes + 4 * i)};
            if (r.size != 0 && r.addr > 0xFF) { // an address up to 0xFF marks an unused slot
                out.push_back(r);
            }
        }
    };
    slots(TEXT_ADDRESSES, TEXT_SIZES, TEXT_SLOTS);
    slots(DATA_ADDRESSES, DATA_SIZES, DATA_SLOTS);
    if (get32(b, BSS_SIZE) != 0) {
        out.push_back({get32(b, BSS_ADDRESS), get32(b, BSS_SIZE)});
    }
    return out;
}

} // namespace images_test
