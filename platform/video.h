// Video interface, frame buffer and text console of the console's system library.
#pragma once

#include "platform/gctypes.h"

// TV-mode codes reported by VIDEO_GetCurrentTvMode().
constexpr u32 VI_NTSC = 0;
constexpr u32 VI_PAL = 1;
constexpr u32 VI_MPAL = 2;
constexpr u32 VI_EURGB60 = 5;

// Bit 0 of a mode's TV-mode word: the mode is non-interlaced.
constexpr u32 VI_NON_INTERLACE = 1;

// A video mode record. The loaders read the TV-mode word and the frame-buffer size only.
struct GXRModeObj {
    u32 viTVMode;
    u16 fbWidth;
    u16 efbHeight;
    u16 xfbHeight;
};

extern GXRModeObj TVNtsc480IntDf;
extern GXRModeObj TVPal528IntDf;
extern GXRModeObj TVMpal480IntDf;

void VIDEO_Init();
u32 VIDEO_GetCurrentTvMode();
void VIDEO_Configure(const GXRModeObj* mode);
void VIDEO_SetNextFramebuffer(u32 fb);
// The frame buffer the next flush shows: the last set, moved with the text console's frame
// while it is the console's (CON_Init).
u32 VIDEO_GetNextFramebuffer();
void VIDEO_SetBlack(bool black);
void VIDEO_Flush();
// Returns at the next vertical retrace.
void VIDEO_WaitVSync();

// Console address (cached view) of a fresh frame buffer for mode: width rounded up to a multiple
// of 16, times height, times 2 bytes, 32-byte aligned. On the console as many bytes again come
// before it, room for a text console over it to scroll through.
u32 SYS_AllocateFramebuffer(const GXRModeObj* mode);

// Text console over frame buffer fb: w/8 columns by h/16 rows of 8x16 cells, stride bytes per
// line; x and y are kept but shift nothing. Clears fb to black. Standard output and standard
// error write to it from then on. On the console, over the frame buffer SYS_AllocateFramebuffer
// gave last, the frame shown moves through the room before fb as the text scrolls, a row down
// at each scroll (the fields' frame buffer moving with it while they show the console's frame,
// and the next one's too), and back to fb at a clear and before a started program runs:
// pictures drawn over the text go where VIDEO_GetNextFramebuffer() says.
void CON_Init(u32 fb, int x, int y, int w, int h, int stride);
