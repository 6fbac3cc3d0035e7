// Blank pictures for the driver's unit tests: every word 0, which is not the colour key, so a
// blit writes 0 wherever a picture lies and shows exactly where that is.
#include "loader_gfx/sprites.h"

const u32 logo_Bitmap[LOGO_WIDTH * LOGO_HEIGHT] = {};
const u32 b1_Bitmap[PANEL_WIDTH * PANEL_HEIGHT] = {};
const u32 b2_Bitmap[PANEL_WIDTH * PANEL_HEIGHT] = {};
