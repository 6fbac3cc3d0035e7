// What the image checks of elf and dol share: bounds within the bytes read, the memory an image
// may be placed in, the sections placed so far (which may not overlap, and one of which must
// hold the entry point), and the one-line reason a check gives.
#pragma once

#include "platform/gctypes.h"

#include <array>

// Whether size bytes from offset lie within the len bytes read (no wrap-around of the sum).
constexpr bool image_in_file(u32 offset, u64 size, u32 len) {
    return offset <= len && size <= len - offset;
}

// Sections an image may place. Linked programs have a few dozen; the bound keeps the overlap
// check small.
constexpr u32 MAX_PLACED_SECTIONS = 256;

// One section the check has let through: the physical address the load writes it to, whether
// it holds code the entry point may start in, and the section's number in its format's own
// counting, for reasons that name it.
struct PlacedSection {
    u32 phys;
    u32 size;
    bool code;
    u32 id;
};

struct PlacedSections {
    u32 count = 0;
    std::array<PlacedSection, MAX_PLACED_SECTIONS> sections;
};

// Why size bytes at processor address addr may not be written while the len bytes read at
// image are being loaded, as a whole refusal line naming the section by label; nullptr when the
// range may be written. The memory left to programs is the first bank below the loader (from
// LOADER_BASE up) and the second bank below the top of its free arena (SYS_GetArena2Hi()),
// either through the cached or the uncached segment; the exception vectors the hand-over writes
// (exception_vector_range()) and the image's own bytes are not written either.
const char* image_placement_refusal(const char* label, u32 addr, u32 size, u32 image, u32 len);

// Adds the section s to placed, which has room for it. False, with nothing added, when s shares
// memory with a section added before (the cached and uncached views of a byte being one byte);
// *other is then that section's id.
bool image_add_section(PlacedSections* placed, const PlacedSection& s, u32* other);

// Why entry may not be called once the sections in placed are loaded, as a whole refusal line:
// an image that places no section, an entry point that is not word-aligned, or one whose word
// lies in no section holding code (seen through the cached or the uncached segment). nullptr
// when the entry point may be called.
const char* image_entry_refusal(const PlacedSections& placed, u32 entry);

// Formats a check's reason into the one buffer the checks share and returns it; it holds until
// the next refusal.
[[gnu::format(printf, 1, 2)]] const char* image_refusal(const char* format, ...);
