// loader_gfx's driver: the video state its blitters draw with and the fixed-path flag.
#pragma once

#include "platform/gctypes.h"
#include "platform/video.h"

// The chosen video mode and its one frame buffer, through its uncached view: where the console
// writes its text and the blitters their pictures. xfb is the first line of the frame shown: set
// at start-up, and again before each frame of pictures, since the console's frame moves down
// the frame buffer as its text scrolls.
extern const GXRModeObj* rmode;
extern u32 xfb;

// 1 while the path buffer holds the fixed program's path that Z chose, else 0.
extern u8 return_to_menu;
