// One of loader_gfx's blits as a program for the console (started by samples/start.S), for
// gfx_bench to run on the emulated processor and count its instructions. BLIT picks what it
// draws: 0 nothing (the program's own start and return, which gfx_bench subtracts), 1 the splash,
// 2 the menu; LINES is the frame buffer's height. The frame buffer is the program's own, in its
// zero-filled memory: the instructions of a blit do not depend on where it draws.
#include "loader_gfx/main.h"
#include "loader_gfx/sprites.h"
#include "platform/memory.h"

const GXRModeObj* rmode;
u32 xfb;

// On the console the address is the pointer.
u8* mem_ptr(u32 addr, u32) {
    return reinterpret_cast<u8*>(addr);
}

namespace {

constexpr GXRModeObj kMode{.viTVMode = 0, .fbWidth = 640, .efbHeight = 480, .xfbHeight = LINES};
alignas(32) u32 frame_buffer[FB_PITCH_WORDS * LINES];

} // namespace

extern "C" void sample_main() {
    rmode = &kMode;
    xfb = reinterpret_cast<u32>(frame_buffer);
    Load_Info_Sprites();
    if constexpr (BLIT == 1) {
        BlitScreen();
    } else if constexpr (BLIT == 2) {
        BlitScreen_ELF_Selection();
    }
}
