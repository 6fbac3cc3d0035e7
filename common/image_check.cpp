#include "common/image_check.h"

#include "platform/memory.h"

#include <cstdarg>
#include <cstdio>

namespace {

char reason[160];
u32 loader_base = LOADER_BASE;
u32 loader_size = LOADER_TOP - LOADER_BASE;

// Whether [a, a+a_len) and [b, b+b_len) share a byte; lengths of 0 share none.
bool overlap(u64 a, u64 a_len, u64 b, u64 b_len) {
    return a_len != 0 && b_len != 0 && a < b + b_len && b < a + a_len;
}

} // namespace

const char* image_placement_fault(u32 addr, u32 size, u32 image, u32 len) {
    const std::optional<u32> phys = ram_physical(addr, size);
    if (!phys) {
        return "lies outside RAM";
    }
    // Compared as physical addresses: the cached and uncached views are the same memory.
    if (overlap(*phys, size, loader_base & PHYSICAL_MASK, loader_size)) {
        return "would overwrite the loader";
    }
    if (overlap(*phys, size, image & PHYSICAL_MASK, len)) {
        return "would overwrite the file being loaded";
    }
    return nullptr;
}

void image_set_loader_memory(u32 base, u32 size) {
    loader_base = base;
    loader_size = size;
}

const char* image_refusal(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(reason, sizeof reason, format, args);
    va_end(args);
    return reason;
}
