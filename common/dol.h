// DOL executables lying whole in console memory: checks and placement.
#pragma once

#include "platform/gctypes.h"

// Checks the len bytes read at image before load_dol_image places them: nullptr when the image
// may be loaded, otherwise a one-line reason (no line feed) why it may not.
const char* check_dol_image(u32 image, u32 len);

// Places the text and data sections and clears the zero-filled region; returns the entry point
// as stored, or 0 for a null image (nothing done).
u32 load_dol_image(u32 image);
