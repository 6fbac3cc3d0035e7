// Platform calls: console memory.
#include "platform/memory.h"

#include "sim/machine.h"

u8* mem_ptr(u32 addr, u32 len) {
    return sim::machine().memory().cpu(addr, len);
}

u32 SYS_GetArena2Hi() {
    return sim::machine().arena2_hi;
}

u32 io_buffer_alloc(u32 size) {
    // The loader's static I/O buffers lie in its own region, above its image; the addresses are
    // handed out once per process, at static initialisation, and hold for every machine.
    static u32 next = LOADER_BASE + 0x00400000;
    const u32 addr = next;
    next = (next + size + 31) & ~u32{31};
    return addr;
}
