// The disk seam of the FAT kit: the kit calls these functions and the program provides them
// (storage/diskio.cpp, over the SD card), with C linkage so that a test can put its own in
// their place. Drive 0 is the SD card in the front slot, 512-byte sectors, read-only.
#pragma once

#include "platform/gctypes.h"

// Status bits of a drive.
using DSTATUS = u8;
constexpr DSTATUS STA_NOINIT = 0x01;  // not initialised
constexpr DSTATUS STA_NODISK = 0x02;  // no medium
constexpr DSTATUS STA_PROTECT = 0x04; // write-protected

// Results of a disk operation.
enum DRESULT : s32 {
    RES_OK = 0,     // done
    RES_ERROR = 1,  // read/write error
    RES_WRPRT = 2,  // write-protected
    RES_NOTRDY = 3, // not ready
    RES_PARERR = 4, // invalid parameter
};

extern "C" {

// Brings drive 0 up: 0 when ready, STA_NOINIT|STA_NODISK when not; STA_PROTECT for any other
// drive, which does not exist.
DSTATUS disk_initialize(u8 drive);
// Drive 0: 0 while the card is ready, STA_NOINIT once a read has failed (the card may have
// been taken out or replaced), so the kit mounts the volume again. 0 for any other drive.
DSTATUS disk_status(u8 drive);
// Reads count sectors from sector on into buffer, 512 bytes each, one after the other.
// RES_OK when all are read, RES_NOTRDY at the first failing sector (those before it delivered,
// the rest of buffer untouched).
DRESULT disk_read(u8 drive, u8* buffer, u32 sector, u8 count);

} // extern "C"
