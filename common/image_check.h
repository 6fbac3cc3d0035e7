// What the image checks of elf and dol share: bounds within the bytes read, the memory an image
// may be placed in, and the one-line reason a check gives.
#pragma once

#include "platform/gctypes.h"

// Whether size bytes from offset lie within the len bytes read (no wrap-around of the sum).
constexpr bool image_in_file(u32 offset, u64 size, u32 len) {
    return offset <= len && size <= len - offset;
}

// Why size bytes at processor address addr may not be written while the len bytes read at
// image are being loaded: "lies outside RAM" unless the range is in one bank, in the cached or
// uncached segment; "would overwrite the loader" when it meets the running loader's memory
// (from LOADER_BASE to LOADER_TOP); "would overwrite the file being loaded" when it meets the
// image's own bytes. nullptr when the range may be written.
const char* image_placement_fault(u32 addr, u32 size, u32 image, u32 len);
// The running loader's memory that no image may be placed over: LOADER_BASE to LOADER_TOP
// until set. A loader that does not run in console memory (one that starts a program on a
// machine it has set up from outside) sets an empty range, size 0.
void image_set_loader_memory(u32 base, u32 size);

// Formats a check's reason into the one buffer the checks share and returns it; it holds until
// the next refusal.
[[gnu::format(printf, 1, 2)]] const char* image_refusal(const char* format, ...);
