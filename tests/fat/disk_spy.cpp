/*
 * Stands between the FAT kit and the disk glue: the wrappers forward each call and log or alter it
 * through the one shared disk_spy, which a caller resets before a measurement.
 */
#include "disk_spy.h"

namespace fat_test {

DiskSpy disk_spy;

// Sums sectors, not calls, failed reads included: reads of 8 and 1 give 9.
u64 DiskSpy::sectors() const {
    u64 n = 0;
    for (const DiskRead& r : reads) {
        n += r.count;
    }
    return n;
}

} // namespace fat_test

// The linker's --wrap=SYMBOL sends the kit's calls of SYMBOL to __wrap_SYMBOL, and
// __real_SYMBOL reaches the disk glue's own.
extern "C" {
DSTATUS __real_disk_initialize(u8 drive);
DSTATUS __real_disk_status(u8 drive);
DRESULT __real_disk_read(u8 drive, u8* buffer, u32 sector, u8 count);

DSTATUS __wrap_disk_initialize(u8 drive) {
    ++fat_test::disk_spy.initializations;
    return __real_disk_initialize(drive);
}

DSTATUS __wrap_disk_status(u8 drive) {
    // OR can only add status flags; zero bits leave the glue's answer unchanged.
    return static_cast<DSTATUS>(__real_disk_status(drive) | fat_test::disk_spy.status_bits);
}

DRESULT __wrap_disk_read(u8 drive, u8* buffer, u32 sector, u8 count) {
    const auto start = std::chrono::steady_clock::now();
    const DRESULT result = __real_disk_read(drive, buffer, sector, count);
    // Accumulates before the push_back below, so the log's own allocation is not counted as glue
    // time.
    fat_test::disk_spy.glue_ms +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    fat_test::disk_spy.reads.push_back({sector, count, buffer, result});
    return result;
}
}
