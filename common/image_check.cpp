/*
 * Decides whether an image's sections and entry point may be used, before anything is written to
 * memory. The format checks pass each section to image_placement_refusal, then to
 * image_add_section, which records it; image_entry_refusal comes last because it searches the
 * finished record. Ranges are compared as physical addresses, and a refusal is a text in one
 * shared buffer, null meaning accepted.
 */
#include "common/image_check.h"

#include "platform/memory.h"
#include "platform/processor.h"

#include <cstdarg>
#include <cstdio>

namespace {

// Each refusal overwrites the one before, so a caller must print or copy the text first; longer
// text is cut to 159 characters.
char reason[160];

// Whether [a, a+a_len) and [b, b+b_len) share a byte; lengths of 0 share none.
bool overlap(u64 a, u64 a_len, u64 b, u64 b_len) {
    // The ends are exclusive, so 0x100 to 0x200 and 0x200 to 0x300 only touch. The 64-bit sums
    // cannot wrap for 32-bit inputs.
    return a_len != 0 && b_len != 0 && a < b + b_len && b < a + a_len;
}

} // namespace

const char* image_placement_refusal(const char* label, u32 addr, u32 size, u32 image, u32 len) {
    const std::optional<u32> phys = ram_physical(addr, size);
    const char* why = nullptr;
    // Compared as physical addresses: the cached and uncached views are the same memory.
    const u32 loader = LOADER_BASE & PHYSICAL_MASK;
    const u32 arena_top = SYS_GetArena2Hi() & PHYSICAL_MASK;
    const ExceptionVectors vectors = exception_vector_range();
    // Must stay the first test, since the later ones dereference phys.
    if (!phys) {
        why = "lies outside RAM";
    } else if (overlap(*phys, size, vectors.addr & PHYSICAL_MASK, vectors.size)) {
        why = "would overwrite the exception vectors";
    } else if (overlap(*phys, size, loader, LOADER_TOP - LOADER_BASE)) {
        why = "would overwrite the loader";
    } else if (*phys >= (MEM2_BASE & PHYSICAL_MASK) && u64{*phys} + size > arena_top) {
        // Ending exactly at the top is allowed. With the top at physical 0x133E0000, 0x1000 bytes
        // at 0x133DF800 would end at 0x133E0800 and are refused.
        return image_refusal("error: %s at 0x%08x (0x%x bytes) reaches above the second bank's "
                             "free memory (0x%08x)",
                             label, addr, size, SYS_GetArena2Hi());
    } else if (overlap(*phys, size, image & PHYSICAL_MASK, len)) {
        // The loaders read headers and section bytes from the file in place, so overwriting it
        // would corrupt sections still to be placed.
        why = "would overwrite the file being loaded";
    } else {
        return nullptr;
    }
    return image_refusal("error: %s at 0x%08x (0x%x bytes) %s", label, addr, size, why);
}

// The caller must make sure there is a free slot, as check_elf_image does. A refusal leaves the
// record unchanged.
bool image_add_section(PlacedSections* placed, const PlacedSection& s, u32* other) {
    for (u32 i = 0; i < placed->count; ++i) {
        const PlacedSection& p = placed->sections[i];
        if (overlap(s.phys, s.size, p.phys, p.size)) {
            *other = p.id;
            return false;
        }
    }
    placed->sections[placed->count++] = s;
    return true;
}

const char* image_entry_refusal(const PlacedSections& placed, u32 entry) {
    if (placed.count == 0) {
        return image_refusal("error: the image places no section");
    }
    // PowerPC instructions are four bytes long and word-aligned.
    if (entry % 4 != 0) {
        return image_refusal("error: the entry point 0x%08x is not word-aligned", entry);
    }
    if (const std::optional<u32> phys = ram_physical(entry, 4)) {
        for (u32 i = 0; i < placed.count; ++i) {
            const PlacedSection& s = placed.sections[i];
            // The whole first instruction must fit: in 0x100 bytes of code at 0x4000, 0x40FC is
            // the last entry accepted.
            if (s.code && range_within(*phys, 4, s.phys, s.size)) {
                return nullptr;
            }
        }
    }
    return image_refusal("error: the entry point 0x%08x lies in no code section of the image",
                         entry);
}

const char* image_refusal(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(reason, sizeof reason, format, args);
    va_end(args);
    return reason;
}
