// Blank pictures for the driver's unit tests: every word 0, which is not the colour key, so a
// blit writes 0 wherever a picture lies and shows exactly where that is.
#include "loader_gfx/sprites.h"

const u32 logo_Bitmap[360000] = {};
const u32 b1_Bitmap[100000] = {};
const u32 b2_Bitmap[100000] = {};
