// diskio: the FAT kit's disk seam over the SD driver. One drive, number 0; read-only; no state
// of its own.
#include "fat/diskio.h"

#include "storage/sdio.h"

namespace {
constexpr u32 SECTOR_SIZE = 512;
} // namespace

DSTATUS disk_initialize(u8 drive) {
    if (drive != 0) {
        return STA_PROTECT;
    }
    return sd_init() == 0 ? DSTATUS{0} : DSTATUS{STA_NOINIT | STA_NODISK};
}

DSTATUS disk_status(u8 drive) {
    return drive == 0 && !sd_ready() ? STA_NOINIT : DSTATUS{0};
}

DRESULT disk_read(u8 /*drive*/, u8* buffer, u32 sector, u8 count) {
    for (u32 i = 0; i != count; ++i) {
        // Any result but 0 leaves the sector unread, a positive one as much as a negative.
        if (sd_read(sector + i, buffer + SECTOR_SIZE * i) != 0) {
            return RES_NOTRDY;
        }
    }
    return RES_OK;
}
