// What the image checks of elf and dol share: bounds within the bytes read, the memory an image
// may be placed in, the sections placed so far (which may not overlap, and one of which must
// hold the entry point), the one-line reason a check gives, in the loader's language, and where
// the last load placed its image.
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
// The running loader's memory that no image may be placed over: LOADER_BASE to LOADER_TOP
// until set. A loader that does not run in console memory (one that starts a program on a
// machine it has set up from outside) sets an empty range, size 0.
void image_set_loader_memory(u32 base, u32 size);

// Formats a check's reason into the one buffer the checks share and returns it; it holds until
// the next refusal.
[[gnu::format(printf, 1, 2)]] const char* image_refusal(const char* format, ...);

// The words of the checks' reasons, as printf formats with the arguments each takes: every
// reason starts with `error`, then names what is wrong. A label names a section in the reasons.
struct ImageCheckText {
    const char* error; // the reason's start, then ": "
    // ELF
    const char* elf_short;           // bytes in the file
    const char* elf_not_powerpc;     //
    const char* elf_headers_outside; //
    const char* elf_names_header_outside;
    const char* elf_names_outside; //
    const char* elf_no_name;       // section number
    const char* elf_label;         // section number
    const char* elf_named_label;   // section number, name length, name
    // DOL
    const char* dol_short;  // bytes in the file
    const char* dol_label;  // kind (dol_text or dol_data), section number
    const char* dol_text;   //
    const char* dol_data;   //
    const char* dol_region; //
    // Both
    const char* too_many_sections; // the most sections
    const char* outside_file;      // label
    const char* overlaps;          // label, address, size, other label
    const char* placement;         // label, address, size, one of the four below
    const char* outside_ram;       //
    const char* over_vectors;      //
    const char* over_loader;       //
    const char* over_file;         //
    const char* above_arena;       // label, address, size, the free memory's top
    const char* no_section;        //
    const char* entry_unaligned;   // entry point
    const char* entry_in_no_code;  // entry point
};
// The English words, the checks' own until image_set_text says otherwise.
extern const ImageCheckText IMAGE_CHECK_ENGLISH;
// The words the checks give their reasons in from now on.
void image_set_text(const ImageCheckText* text);
// The words set.
const ImageCheckText& image_text();

// Where the last load placed its image: the lowest and the end of the highest address it wrote,
// in the segment it wrote them through, and the address the lowest was linked at (another view
// of the same memory when moved).
struct ImagePlacement {
    u32 low;
    u32 high; // one past the last byte
    u32 linked_low;
    bool moved; // some section was written at another address than it was linked at
};
// A load begins: nothing placed yet.
void image_placement_begin();
// A load wrote size bytes (not 0) at placed, of a section linked at linked.
void image_placed(u32 linked, u32 placed, u32 size);
const ImagePlacement& image_placement();
