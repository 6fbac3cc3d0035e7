#include "common/image_check.h"

#include "platform/memory.h"
#include "platform/processor.h"

#include <cstdarg>
#include <cstdio>

namespace {

// A reason quotes two labels at most, each up to 56 bytes.
char reason[224];
u32 loader_base = LOADER_BASE;
u32 loader_size = LOADER_TOP - LOADER_BASE;
const ImageCheckText* text = &IMAGE_CHECK_ENGLISH;
ImagePlacement placement;

// Whether [a, a+a_len) and [b, b+b_len) share a byte; lengths of 0 share none.
bool overlap(u64 a, u64 a_len, u64 b, u64 b_len) {
    // The ends are exclusive, so 0x100 to 0x200 and 0x200 to 0x300 only touch. The 64-bit sums
    // cannot wrap for 32-bit inputs.
    return a_len != 0 && b_len != 0 && a < b + b_len && b < a + a_len;
}

} // namespace

const ImageCheckText IMAGE_CHECK_ENGLISH = {
    .error = "error",
    .elf_short = "the file (%u bytes) is shorter than an ELF header (52 bytes)",
    .elf_not_powerpc = "the file is not a PowerPC ELF executable",
    .elf_headers_outside = "the section header table lies outside the file",
    .elf_names_header_outside = "the header of the section name table lies outside the file",
    .elf_names_outside = "the section name table lies outside the file",
    .elf_no_name = "section %u has no name in the section name table",
    .elf_label = "section %u",
    .elf_named_label = "section %u (%.*s)",
    .dol_short = "the file (%u bytes) is shorter than a DOL header (228 bytes)",
    .dol_label = "%s section %u",
    .dol_text = "text",
    .dol_data = "data",
    .dol_region = "the zero-filled region",
    .too_many_sections = "the image places more than %u sections",
    .outside_file = "%s lies outside the file",
    .overlaps = "%s at 0x%08x (0x%x bytes) overlaps %s",
    .placement = "%s at 0x%08x (0x%x bytes) %s",
    .outside_ram = "lies outside RAM",
    .over_vectors = "would overwrite the exception vectors",
    .over_loader = "would overwrite the loader",
    .over_file = "would overwrite the file being loaded",
    .above_arena = "%s at 0x%08x (0x%x bytes) reaches above the second bank's free memory "
                   "(0x%08x)",
    .no_section = "the image places no section",
    .entry_unaligned = "the entry point 0x%08x is not word-aligned",
    .entry_in_no_code = "the entry point 0x%08x lies in no code section of the image",
};

void image_set_text(const ImageCheckText* t) {
    text = t;
}

const ImageCheckText& image_text() {
    return *text;
}

void image_placement_begin() {
    placement = {.low = ~u32{0}, .high = 0, .linked_low = 0, .moved = false};
}

void image_placed(u32 linked, u32 placed, u32 size) {
    if (placed < placement.low) {
        placement.low = placed;
        placement.linked_low = linked;
    }
    if (placed + size > placement.high) {
        placement.high = placed + size;
    }
    placement.moved = placement.moved || placed != linked;
}

const ImagePlacement& image_placement() {
    return placement;
}

const char* image_placement_refusal(const char* label, u32 addr, u32 size, u32 image, u32 len) {
    const std::optional<u32> phys = ram_physical(addr, size);
    const char* why = nullptr;
    // Compared as physical addresses: the cached and uncached views are the same memory.
    const u32 arena_top = SYS_GetArena2Hi() & PHYSICAL_MASK;
    const ExceptionVectors vectors = exception_vector_range();
    if (!phys) {
        why = text->outside_ram;
    } else if (overlap(*phys, size, vectors.addr & PHYSICAL_MASK, vectors.size)) {
        why = text->over_vectors;
    } else if (overlap(*phys, size, loader_base & PHYSICAL_MASK, loader_size)) {
        why = text->over_loader;
    } else if (*phys >= (MEM2_BASE & PHYSICAL_MASK) && u64{*phys} + size > arena_top) {
        return image_refusal(text->above_arena, label, addr, size, SYS_GetArena2Hi());
    } else if (overlap(*phys, size, image & PHYSICAL_MASK, len)) {
        why = text->over_file;
    } else {
        return nullptr;
    }
    return image_refusal(text->placement, label, addr, size, why);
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
        return image_refusal("%s", text->no_section);
    }
    if (entry % 4 != 0) {
        return image_refusal(text->entry_unaligned, entry);
    }
    if (const std::optional<u32> phys = ram_physical(entry, 4)) {
        for (u32 i = 0; i < placed.count; ++i) {
            const PlacedSection& s = placed.sections[i];
            if (s.code && range_within(*phys, 4, s.phys, s.size)) {
                return nullptr;
            }
        }
    }
    return image_refusal(text->entry_in_no_code, entry);
}

void image_set_loader_memory(u32 base, u32 size) {
    loader_base = base;
    loader_size = size;
}

const char* image_refusal(const char* format, ...) {
    // "error: " in the loader's language, then the reason.
    const int start = std::snprintf(reason, sizeof reason, "%s: ", text->error);
    va_list args;
    va_start(args, format);
    std::vsnprintf(reason + start, sizeof reason - static_cast<size_t>(start), format, args);
    va_end(args);
    return reason;
}
