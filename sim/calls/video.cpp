// Platform calls: video interface, frame buffer and text console.
#include "platform/video.h"

#include "sim/fault.h"
#include "sim/machine.h"

#include <cstdio>

namespace {

// Frame buffers come from the top of the first bank's arena, down to here at most: below lie
// the loader's image, its stacks and its static I/O buffers.
constexpr u32 kArena1Lo = LOADER_BASE + 0x00600000;

} // namespace

// The mode records: TV-mode word, frame-buffer width, embedded and external frame-buffer
// heights. All three are interlaced (bit 0 clear).
GXRModeObj TVNtsc480IntDf{0, 640, 480, 480};
GXRModeObj TVPal528IntDf{4, 640, 528, 528};
GXRModeObj TVMpal480IntDf{8, 640, 480, 480};

void VIDEO_Init() {
    sim::machine().video().init();
}

u32 VIDEO_GetCurrentTvMode() {
    return sim::machine().config().tv_mode;
}

void VIDEO_Configure(const GXRModeObj* mode) {
    sim::machine().video().configure(*mode);
}

void VIDEO_SetNextFramebuffer(u32 fb) {
    sim::machine().video().set_next_framebuffer(fb);
}

u32 VIDEO_GetNextFramebuffer() {
    return sim::machine().video().pending_framebuffer();
}

void VIDEO_SetBlack(bool black) {
    sim::machine().video().set_black(black);
}

void VIDEO_Flush() {
    sim::Machine& m = sim::machine();
    const u32 fb = m.video().pending_framebuffer();
    if (fb != 0) {
        // The video interface reads the whole buffer: it must lie in RAM.
        const GXRModeObj& mode = m.video().pending_mode();
        m.memory().cpu(fb, u32{mode.fbWidth} * mode.xfbHeight * 2);
    }
    m.video().flush();
}

void VIDEO_WaitVSync() {
    sim::machine().retrace();
}

u32 SYS_AllocateFramebuffer(const GXRModeObj* mode) {
    sim::Machine& m = sim::machine();
    const u32 width = (u32{mode->fbWidth} + 15) & ~u32{15};
    const u32 size = width * mode->xfbHeight * 2;
    if (m.arena1_hi < kArena1Lo || size > m.arena1_hi - kArena1Lo) {
        char what[80];
        std::snprintf(what, sizeof what, "frame buffer of %u bytes does not fit in the arena",
                      size);
        throw sim::MachineFault(what, m.arena1_hi);
    }
    m.arena1_hi = (m.arena1_hi - size) & ~u32{31};
    m.trace().add(
        {{"ev", "video"}, {"op", "allocate_framebuffer"}, {"addr", m.arena1_hi}, {"size", size}});
    return m.arena1_hi;
}

void CON_Init(u32 fb, int x, int y, int w, int h, int stride) {
    sim::Machine& m = sim::machine();
    m.trace().add({{"ev", "video"},
                   {"op", "con_init"},
                   {"fb", fb},
                   {"x", x},
                   {"y", y},
                   {"w", w},
                   {"h", h},
                   {"stride", stride}});
    if (w < textcon::Console::kCellWidth || h < textcon::Console::kCellHeight || stride < w * 2) {
        throw sim::MachineFault("console geometry does not fit its frame buffer", fb);
    }
    m.init_console(fb, w, h, stride);
}
