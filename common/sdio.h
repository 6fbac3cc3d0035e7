// The SD card driver: the card in the front slot through the I/O processor's SD host device.
#pragma once

#include "platform/gctypes.h"

// Brings the card up for 512-byte block reads on a 4-bit bus. 0 when ready, otherwise not 0 (a
// negative IOS error, or the open descriptor when a later step failed).
s32 sd_init();
// Reads 512-byte sector into destination (any alignment). 0 when done; otherwise the device's
// result, destination untouched.
s32 sd_read(u32 sector, u8* destination);
// Resets the card and closes the device, before control passes to a loaded program. Returns
// the result of the close.
s32 sd_deinit();
