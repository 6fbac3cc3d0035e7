// The SD card driver: the card in the front slot through the I/O processor's SD host device.
// Standard-capacity cards take byte addresses, high-capacity ones (SDHC, and SDXC up to 2 TiB)
// block numbers; the slot's status says which the card is.
#pragma once

#include "platform/gctypes.h"

// Brings the card up for 512-byte block reads on a 4-bit bus. 0 when ready; otherwise the
// negative IOS result of the request that failed. The device is opened once. Once a bring-up
// has completed, the next call only asks the slot's status, and returns 0 while the card is
// still in and brought up; when it has been taken out or replaced since (a freshly inserted
// card is not brought up), or a read has failed since, or the bring-up failed, the call runs
// the bring-up again on the open device.
s32 sd_init();
// True while the card of the last completed bring-up is taken to be ready: no read has failed
// since (no request is sent).
bool sd_ready();
// Reads 512-byte sector into destination (any alignment). 0 when done; otherwise the device's
// result, destination untouched. A standard-capacity card is sent the sector's byte address,
// so sector 8,388,608 and above (no 32-bit byte address) get IPC_EINVAL with nothing sent; a
// high-capacity card is sent the sector number.
s32 sd_read(u32 sector, u8* destination);
// Resets the card (its result not looked at) and closes the device, before control passes to a
// loaded program; the driver is then closed as at start. Returns the result of the close.
s32 sd_deinit();
// Tests only: the driver as at power-on (no descriptor, no card brought up), for a test's fresh
// machine.
void sd_test_reset();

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
// The slot's status word into *word (0 when it cannot be read): SD_STATUS_... bits.
s32 sd_get_status(u32* word);
constexpr u32 SD_STATUS_INSERTED = 0x00000001;      // a card is in the slot
constexpr u32 SD_STATUS_ABSENT = 0x00000002;        // the slot is empty
constexpr u32 SD_STATUS_INITIALISED = 0x00010000;   // the reset has brought the card up
constexpr u32 SD_STATUS_HIGH_CAPACITY = 0x00100000; // a block-addressed card, once brought up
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
