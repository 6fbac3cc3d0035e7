// ELF executables lying whole in console memory: recognition, checks and placement.
#pragma once

#include "platform/gctypes.h"

// 1 for a PowerPC ELF executable at console address image, 0 without the ELF magic, -1 for an
// ELF file of another type or machine.
s32 valid_elf_image(u32 image);

// Checks the len bytes read at image before load_elf_image places them: nullptr when the image
// may be loaded, otherwise a one-line reason (no line feed) why it may not.
const char* check_elf_image(u32 image, u32 len);

// Places every allocated section at its address in the cached segment and returns the entry
// point, translated to the cached segment. Call only after valid_elf_image gave 1.
u32 load_elf_image(u32 image);
