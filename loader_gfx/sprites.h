// loader_gfx's pictures and their blitters: a logo and two menu panels held in the frame
// buffer's own format (packed Y'CbCr 4:2:2, two pixels to a word), copied word by word into the
// frame buffer at xfb, with one word value left unwritten as transparent.
#pragma once

#include "platform/gctypes.h"

#include <cstddef>

// A picture word of this value is not written: the frame buffer keeps what is under it.
constexpr u32 COLOUR_KEY = 0x0481047C;
// Words from one frame-buffer row to the next, whatever the video mode.
constexpr s32 FB_PITCH_WORDS = 320;

// Where one picture goes. x counts frame-buffer words (pixel pairs); the data hold frame_count
// frames of height / frame_count rows, stacked, each row width / 2 words.
struct SpriteInfo {
    s32 x;
    s32 y;
    s32 width;
    s32 height;
    s32 frame;
    s32 frame_count;
};
static_assert(sizeof(SpriteInfo) == 24);
static_assert(offsetof(SpriteInfo, y) == 4 && offsetof(SpriteInfo, height) == 12 &&
              offsetof(SpriteInfo, frame_count) == 20);

// The placements: zero until Load_Info_Sprites() sets them, constant afterwards.
extern SpriteInfo logo;
extern SpriteInfo menu_1;
extern SpriteInfo menu_2;

// The pictures' sizes in pixels: the logo, and each of the two menu panels. The build draws the
// pictures at these sizes (loader_gfx/CMakeLists.txt reads them here).
constexpr s32 LOGO_WIDTH = 600;
constexpr s32 LOGO_HEIGHT = 600;
constexpr s32 PANEL_WIDTH = 200;
constexpr s32 PANEL_HEIGHT = 500;

// The pictures, one word per pixel; the blitters read the first half (width / 2 words a row),
// the second half is zero.
extern const u32 logo_Bitmap[LOGO_WIDTH * LOGO_HEIGHT];
extern const u32 b1_Bitmap[PANEL_WIDTH * PANEL_HEIGHT];
extern const u32 b2_Bitmap[PANEL_WIDTH * PANEL_HEIGHT];

// Sets the three placements: the logo over pixels 0-599, rows 0-599; the left panel over
// pixels 0-199 and the right one over pixels 400-599, rows 0-499.
void Load_Info_Sprites();
// Tests only: the placements as at power-on, all zero until Load_Info_Sprites.
void sprites_test_reset();

// Draws picture data at sprite into the frame buffer at fb of height rows (320 words a row):
// every word but the colour key, rows top to bottom, each left to right. Rows and columns that
// fall outside the frame buffer are not drawn.
void blit_sprite(const SpriteInfo& sprite, const u32* data, u32 fb, u32 height);

// The logo into the frame buffer at xfb.
void BlitScreen();
// The left panel, then the right one, into the frame buffer at xfb.
void BlitScreen_ELF_Selection();
