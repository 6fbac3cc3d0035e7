// libFuzzer target: the FAT kit alone, over a disk glue of its own that serves the fuzzed card
// image from memory, walked as walk.h says. Without the simulated console on the way it runs
// many times faster than fuzz_fat, which takes the same images through the whole chain. The
// card here is as large as sector numbers reach and reads zeros past the input, so that volumes
// of any size mount (a FAT32 one's FATs alone are larger than an input); fuzz_fat's card ends
// with the input, and reads past it fail.
#include "fat/diskio.h"
#include "tests/fat/fuzz/walk.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace {

// The card of the current run: its first bytes, zeros after them.
const u8* card = nullptr;
size_t card_size = 0;

constexpr u32 kSectorSize = 512;

} // namespace

DSTATUS disk_initialize(u8 drive) {
    return drive == 0 ? DSTATUS{0} : STA_PROTECT;
}

DSTATUS disk_status(u8 /*drive*/) {
    return 0;
}

DRESULT disk_read(u8 /*drive*/, u8* buffer, u32 sector, u8 count) {
    for (u32 i = 0; i != count; ++i, ++sector, buffer += kSectorSize) {
        const size_t at = size_t{sector} * kSectorSize;
        const size_t n = at < card_size ? std::min<size_t>(kSectorSize, card_size - at) : 0;
        if (n != 0) {
            std::memcpy(buffer, card + at, n);
        }
        std::memset(buffer + n, 0, kSectorSize - n);
    }
    return RES_OK;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    card = data;
    card_size = size;
    fat_fuzz::walk_card();
    return 0;
}
