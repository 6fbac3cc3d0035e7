// Console memory, caches and the audio silencing: the address is the pointer here.
#include "platform/memory.h"
#include "console/hardware.h"
#include "platform/audio.h"
#include "platform/cache.h"

#include <cstdio>

namespace {

constexpr u32 kCacheLine = 32;
// The second bank's free arena ends here; this platform takes no buffers from it.
constexpr u32 kArena2Hi = 0x933E0000;

// The loader's static buffers for the I/O processor, 32-byte aligned, in the zero-filled
// region. The drivers take a few hundred bytes; the Bluetooth stack a few kilobytes.
constexpr u32 kIoPoolSize = 32 * 1024;
alignas(32) u8 io_pool[kIoPoolSize];
u32 io_pool_used = 0;

// Audio interface control (bit 0: streaming plays) and the DSP's audio DMA control (bit 15:
// the DMA runs).
constexpr u32 AI_CONTROL = 0xCD006C00;
constexpr u32 AI_STREAM_PLAY = 0x1;
constexpr u32 DSP_AUDIO_DMA_CONTROL = 0xCC005036;
constexpr u16 DSP_AUDIO_DMA_RUN = 0x8000;

template <typename Op> void for_each_line(u32 addr, u32 len, Op op) {
    if (len == 0) {
        return;
    }
    const u32 last = (addr + len - 1) & ~(kCacheLine - 1);
    for (u32 line = addr & ~(kCacheLine - 1);; line += kCacheLine) {
        op(line);
        if (line == last) {
            return;
        }
    }
}

} // namespace

u8* mem_ptr(u32 addr, u32 /*len*/) {
    return reinterpret_cast<u8*>(addr);
}

u32 SYS_GetArena2Hi() {
    return kArena2Hi;
}

u32 io_buffer_alloc(u32 size) {
    const u32 addr = reinterpret_cast<u32>(io_pool) + io_pool_used;
    const u32 rounded = (size + 31) & ~u32{31};
    if (rounded > kIoPoolSize - io_pool_used) {
        // Only the program's own static buffers come from here, all at start-up.
        puts("fatal: the buffers for the I/O processor do not fit their pool");
        while (true) {
        }
    }
    io_pool_used += rounded;
    return addr;
}

void DCFlushRangeNoSync(u32 addr, u32 len) {
    for_each_line(addr, len, [](u32 line) { asm volatile("dcbf 0,%0" : : "r"(line) : "memory"); });
}

void DCFlushRange(u32 addr, u32 len) {
    DCFlushRangeNoSync(addr, len);
    asm volatile("sync" : : : "memory");
}

void ICInvalidateRange(u32 addr, u32 len) {
    for_each_line(addr, len, [](u32 line) { asm volatile("icbi 0,%0" : : "r"(line) : "memory"); });
    asm volatile("sync; isync" : : : "memory");
}

void DCInvalidateRange(u32 addr, u32 len) {
    if (len == 0) {
        return;
    }
    const u32 end = addr + len;
    for_each_line(addr, len, [addr, end](u32 line) {
        if (line < addr || line + kCacheLine > end) {
            asm volatile("dcbf 0,%0" : : "r"(line) : "memory");
        } else {
            asm volatile("dcbi 0,%0" : : "r"(line) : "memory");
        }
    });
    asm volatile("sync" : : : "memory");
}

void AUDIO_Init(void* /*stack*/) {
    console::write32(AI_CONTROL, console::read32(AI_CONTROL) & ~AI_STREAM_PLAY);
}

// The DSP keeps whatever the system left it running: this platform sends it nothing.
void DSP_Init() {}

void AUDIO_StopDMA() {
    console::write16(DSP_AUDIO_DMA_CONTROL,
                     console::read16(DSP_AUDIO_DMA_CONTROL) & ~DSP_AUDIO_DMA_RUN);
}

// No interrupt reaches the processor in this build, so no audio DMA callback can run.
void AUDIO_RegisterDMACallback(AIDCallback /*callback*/) {}
