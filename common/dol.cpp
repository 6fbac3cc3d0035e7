#include "common/dol.h"

#include "common/dol_format.h"
#include "common/image_check.h"
#include "platform/cache.h"
#include "platform/memory.h"
#include "platform/video.h"

#include <cstdio>
#include <cstring>

namespace {

using namespace dol;

// The three tables of one kind of section.
struct SectionTables {
    const char* kind;  // as the load lines and the reasons name it
    bool instructions; // the sections hold code: instruction cache, not data cache, upkeep
    u32 slots;
    u32 offsets;   // file offsets
    u32 addresses; // load addresses, used as stored
    u32 sizes;
};
// In the order they are placed.
constexpr SectionTables TABLES[] = {
    {"text", true, TEXT_SLOTS, TEXT_OFFSETS, TEXT_ADDRESSES, TEXT_SIZES},
    {"data", false, DATA_SLOTS, DATA_OFFSETS, DATA_ADDRESSES, DATA_SIZES},
};

// Load addresses up to this one mark an unused slot.
constexpr u32 UNUSED_ADDRESS_MAX = 0xFF;

struct Slot {
    u32 offset;
    u32 address;
    u32 size;
};

// The words of one slot, read from the header as it lies now.
Slot slot(u32 image, const SectionTables& t, u32 i) {
    const u8* h = mem_ptr(image, HEADER_SIZE);
    return {load_be32(h + t.offsets + 4 * i), load_be32(h + t.addresses + 4 * i),
            load_be32(h + t.sizes + 4 * i)};
}

bool placed(const Slot& s) {
    return s.size != 0 && s.address > UNUSED_ADDRESS_MAX;
}

const char* check_sections(u32 image, u32 len, const SectionTables& t) {
    for (u32 i = 0; i < t.slots; ++i) {
        const Slot s = slot(image, t, i);
        if (!placed(s)) {
            continue;
        }
        if (!image_in_file(s.offset, s.size, len)) {
            return image_refusal("error: %s section %u lies outside the file", t.kind, i);
        }
        if (const char* why = image_placement_fault(s.address, s.size, image, len)) {
            return image_refusal("error: %s section %u at 0x%08x (0x%x bytes) %s", t.kind, i,
                                 s.address, s.size, why);
        }
    }
    return nullptr;
}

// Places the sections of one table: a retrace wait before each copy, and the text sections'
// instruction cache dropped before it or the data sections' data cache written back after it.
void load_sections(u32 image, const SectionTables& t) {
    for (u32 i = 0; i < t.slots; ++i) {
        const Slot s = slot(image, t, i);
        if (!placed(s)) {
            continue;
        }
        std::printf("loading %s section %u @ 0x%08x (0x%08x bytes)\n", t.kind, i, s.address,
                    s.size);
        VIDEO_WaitVSync();
        if (t.instructions) {
            ICInvalidateRange(s.address, s.size);
        }
        std::memmove(mem_ptr(s.address, s.size), mem_ptr(image + s.offset, s.size), s.size);
        if (!t.instructions) {
            DCFlushRangeNoSync(s.address, s.size);
        }
    }
}

} // namespace

const char* check_dol_image(u32 image, u32 len) {
    if (len < HEADER_SIZE) {
        return image_refusal("error: the file (%u bytes) is shorter than a DOL header (228 bytes)",
                             len);
    }
    for (const SectionTables& t : TABLES) {
        if (const char* why = check_sections(image, len, t)) {
            return why;
        }
    }
    const u8* h = mem_ptr(image, HEADER_SIZE);
    const u32 bss = load_be32(h + BSS_ADDRESS);
    const u32 bss_size = load_be32(h + BSS_SIZE);
    // A region of 0 bytes writes nothing, wherever it is.
    if (bss_size == 0) {
        return nullptr;
    }
    if (const char* why = image_placement_fault(bss, bss_size, image, len)) {
        return image_refusal("error: the zero-filled region at 0x%08x (0x%x bytes) %s", bss,
                             bss_size, why);
    }
    return nullptr;
}

u32 load_dol_image(u32 image) {
    if (image == 0) {
        return 0;
    }
    for (const SectionTables& t : TABLES) {
        load_sections(image, t);
    }

    std::puts("clearing bss");
    VIDEO_WaitVSync();
    const u8* h = mem_ptr(image, HEADER_SIZE);
    const u32 bss = load_be32(h + BSS_ADDRESS);
    const u32 bss_size = load_be32(h + BSS_SIZE);
    // A clear of 0 bytes touches no memory, wherever the region lies.
    if (bss_size != 0) {
        std::memset(mem_ptr(bss, bss_size), 0, bss_size);
    }
    DCFlushRange(bss, bss_size);
    return load_be32(h + ENTRY_POINT);
}
