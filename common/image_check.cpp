#include "common/image_check.h"

#include "platform/memory.h"

#include <cstdarg>
#include <cstdio>

namespace {

// The processor's segments and the physical address behind them.
constexpr u32 SEGMENT_MASK = 0xC0000000;
constexpr u32 CACHED_SEGMENT = 0x80000000;
constexpr u32 UNCACHED_SEGMENT = 0xC0000000;
constexpr u32 PHYSICAL_MASK = 0x3FFFFFFF;

char reason[160];

// Whether [a, a+a_len) and [b, b+b_len) share a byte; lengths of 0 share none.
bool overlap(u64 a, u64 a_len, u64 b, u64 b_len) {
    return a_len != 0 && b_len != 0 && a < b + b_len && b < a + a_len;
}

bool in_bank(u64 phys, u64 len, u32 bank_base, u32 bank_size) {
    const u64 base = bank_base & PHYSICAL_MASK;
    return phys >= base && phys + len <= base + bank_size;
}

} // namespace

const char* image_placement_fault(u32 addr, u32 size, u32 image, u32 len) {
    const u32 segment = addr & SEGMENT_MASK;
    const u64 phys = addr & PHYSICAL_MASK;
    if ((segment != CACHED_SEGMENT && segment != UNCACHED_SEGMENT) ||
        !(in_bank(phys, size, MEM1_BASE, MEM1_SIZE) || in_bank(phys, size, MEM2_BASE, MEM2_SIZE))) {
        return "lies outside RAM";
    }
    // Compared as physical addresses: the cached and uncached views are the same memory.
    if (overlap(phys, size, LOADER_BASE & PHYSICAL_MASK, LOADER_TOP - LOADER_BASE)) {
        return "would overwrite the loader";
    }
    if (overlap(phys, size, image & PHYSICAL_MASK, len)) {
        return "would overwrite the file being loaded";
    }
    return nullptr;
}

const char* image_refusal(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(reason, sizeof reason, format, args);
    va_end(args);
    return reason;
}
