#include "disk_spy.h"

namespace fat_test {

DiskSpy disk_spy;

u64 DiskSpy::sectors() const {
    u64 n = 0;
    for (const DiskRead& r : reads) {
        n += r.count;
    }
    return n;
}

} // namespace fat_test

// The linker's names for the seam's C++ functions (Itanium ABI): --wrap=SYMBOL sends calls of
// SYMBOL to __wrap_SYMBOL, and __real_SYMBOL reaches the original.
extern "C" {
DSTATUS __real__Z15disk_initializeh(u8 drive);
DSTATUS __real__Z11disk_statush(u8 drive);
DRESULT __real__Z9disk_readhPhjh(u8 drive, u8* buffer, u32 sector, u8 count);

DSTATUS __wrap__Z15disk_initializeh(u8 drive) {
    ++fat_test::disk_spy.initializations;
    return __real__Z15disk_initializeh(drive);
}

DSTATUS __wrap__Z11disk_statush(u8 drive) {
    return static_cast<DSTATUS>(__real__Z11disk_statush(drive) | fat_test::disk_spy.status_bits);
}

DRESULT __wrap__Z9disk_readhPhjh(u8 drive, u8* buffer, u32 sector, u8 count) {
    const auto start = std::chrono::steady_clock::now();
    const DRESULT result = __real__Z9disk_readhPhjh(drive, buffer, sector, count);
    fat_test::disk_spy.glue_ms +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    fat_test::disk_spy.reads.push_back({sector, count, buffer, result});
    return result;
}
}
