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

bool is_placed(const Slot& s) {
    return s.size != 0 && s.address > UNUSED_ADDRESS_MAX;
}

// The ids of the placed sections: the slot, after the slots of the tables before (text, then
// data); the zero-filled region after all of them.
constexpr u32 REGION_ID = TEXT_SLOTS + DATA_SLOTS;

// How a check's reason names the section with the given id.
struct Label {
    char text[32];
};

Label section_label(u32 id) {
    Label l;
    const ImageCheckText& words = image_text();
    if (id == REGION_ID) {
        std::snprintf(l.text, sizeof l.text, "%s", words.dol_region);
    } else {
        const bool text = id < TEXT_SLOTS;
        std::snprintf(l.text, sizeof l.text, words.dol_label,
                      text ? words.dol_text : words.dol_data, text ? id : id - TEXT_SLOTS);
    }
    return l;
}

// Checks the range the section with the given id takes and adds it to placed.
const char* check_placement(PlacedSections* placed, u32 id, bool code, u32 addr, u32 size,
                            u32 image, u32 len) {
    const Label label = section_label(id);
    if (const char* why = image_placement_refusal(label.text, addr, size, image, len)) {
        return why;
    }
    u32 other = 0;
    if (!image_add_section(placed, {addr & PHYSICAL_MASK, size, code, id}, &other)) {
        return image_refusal(image_text().overlaps, label.text, addr, size,
                             section_label(other).text);
    }
    return nullptr;
}

// Places the sections of one table: a retrace wait before each copy, the text sections'
// instruction cache dropped before it, and the data cache written back after it (the
// instruction fetch reads the text from memory).
void load_sections(u32 image, const SectionTables& t) {
    for (u32 i = 0; i < t.slots; ++i) {
        const Slot s = slot(image, t, i);
        if (!is_placed(s)) {
            continue;
        }
        std::printf("loading %s section %u @ 0x%08x (0x%08x bytes)\n", t.kind, i, s.address,
                    s.size);
        VIDEO_WaitVSync();
        if (t.instructions) {
            ICInvalidateRange(s.address, s.size);
        }
        std::memmove(mem_ptr(s.address, s.size), mem_ptr(image + s.offset, s.size), s.size);
        image_placed(s.address, s.address, s.size);
        DCFlushRangeNoSync(s.address, s.size);
    }
}

} // namespace

const char* check_dol_image(u32 image, u32 len) {
    if (len < HEADER_SIZE) {
        return image_refusal(image_text().dol_short, len);
    }
    PlacedSections placed;
    u32 first_id = 0;
    for (const SectionTables& t : TABLES) {
        for (u32 i = 0; i < t.slots; ++i) {
            const Slot s = slot(image, t, i);
            if (!is_placed(s)) {
                continue;
            }
            if (!image_in_file(s.offset, s.size, len)) {
                return image_refusal(image_text().outside_file, section_label(first_id + i).text);
            }
            if (const char* why = check_placement(&placed, first_id + i, t.instructions, s.address,
                                                  s.size, image, len)) {
                return why;
            }
        }
        first_id += t.slots;
    }
    const u8* h = mem_ptr(image, HEADER_SIZE);
    const u32 bss = load_be32(h + BSS_ADDRESS);
    const u32 bss_size = load_be32(h + BSS_SIZE);
    // A region of 0 bytes writes nothing, wherever it is.
    if (bss_size != 0) {
        if (const char* why =
                check_placement(&placed, REGION_ID, false, bss, bss_size, image, len)) {
            return why;
        }
    }
    return image_entry_refusal(placed, load_be32(h + ENTRY_POINT));
}

u32 load_dol_image(u32 image) {
    if (image == 0) {
        return 0;
    }
    image_placement_begin();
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
        image_placed(bss, bss, bss_size);
    }
    DCFlushRange(bss, bss_size);
    return load_be32(h + ENTRY_POINT);
}
