// A look at the FAT kit's side of the disk seam. The test programs are linked with the
// linker's --wrap for disk_initialize, disk_status and disk_read, so every call the kit makes
// passes here, is recorded, and goes on to the real disk glue.
#pragma once

#include "fat/diskio.h"

#include <chrono>
#include <vector>

namespace fat_test {

struct DiskRead {
    u32 sector;
    u8 count;
    const u8* buffer;
    DRESULT result;
};

struct DiskSpy {
    std::vector<DiskRead> reads;
    int initializations = 0;
    // Bits added to every result of disk_status, as a drive that lost its state would report.
    DSTATUS status_bits = 0;
    // Host time spent below the seam, in the disk glue and what it calls.
    double glue_ms = 0;

    // Sectors requested by all reads so far.
    u64 sectors() const;
};

extern DiskSpy disk_spy;

} // namespace fat_test
