// The SD card driver: the card in the front slot through the I/O processor's SD host device.
// Only byte-addressed (standard-capacity) cards are served.
#pragma once

#include "platform/gctypes.h"

// Brings the card up for 512-byte block reads on a 4-bit bus. 0 when ready, at once and with
// nothing sent once a bring-up has completed; otherwise the negative IOS result of the request
// that failed. The device is opened once; after a failed bring-up the next call runs it again
// on the open device, so a card put in after a failure is brought up.
s32 sd_init();
// Reads 512-byte sector into destination (any alignment). 0 when done; otherwise the device's
// result (IPC_EINVAL, with nothing sent, for a sector of 8,388,608 or more, which has no 32-bit
// byte address), destination untouched.
s32 sd_read(u32 sector, u8* destination);
// Resets the card (its result not looked at) and closes the device, before control passes to a
// loaded program; the driver is then closed as at start. Returns the result of the close.
s32 sd_deinit();

// The host interface under them. Each fills its own records and returns the IOS result.

// Sends SD command cmd without data (command type, response type, argument, block count, block
// size, data buffer address); the response is not examined.
s32 sd_send_cmd(u32 cmd, u32 type, u32 response_type, u32 argument, u32 block_count, u32 block_size,
                u32 buffer);
// Writes value to the Host Control register.
s32 sd_set_hcreg(u8 value);
// The Host Control register, or 0 when it cannot be read.
u8 sd_get_hcreg();
// Resets the card; the reply word then holds its RCA.
s32 sd_reset();
// Sets the card clock.
s32 sd_clock();
// CMD7 with the card's RCA.
s32 sd_select();
// CMD16.
s32 sd_set_blocklen(u32 length);
// Card and host to a 4-bit bus for width 4, to a 1-bit bus otherwise: CMD55, ACMD6, then the
// Host Control register's bus bit. Stops at a negative result of CMD55 or ACMD6, the register
// untouched.
s32 sd_set_buswidth(u32 width);
