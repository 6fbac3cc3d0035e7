// What a load of an accepted image may leave behind: the running loader's memory untouched
// and the file's own bytes as they were, but for the ELF loader's rewritten section addresses.
#pragma once

#include "tests/common/images/image_builder.h"

#include <algorithm>
#include <cstring>
#include <optional>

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

// The ELF image b as the ELF loader leaves it in the load buffer: every placed section's
// sh_addr rewritten to its cached form, nothing else changed.
inline Bytes after_elf_load(Bytes b) {
    using namespace elf;
    for (u32 i = 0; i < load_be16(b.data() + e_shnum); ++i) {
        const u32 sh = section_header(b, i);
        if ((get32(b, sh + sh_flags) & SHF_ALLOC) != 0 && get32(b, sh + sh_addr) != 0 &&
            get32(b, sh + sh_size) != 0) {
            put32(b, sh + sh_addr, to_cached(get32(b, sh + sh_addr)));
        }
    }
    return b;
}

} // namespace images_test
