// libFuzzer target: the FAT kit over a fuzzed card image, through the whole chain (disk glue,
// SD driver, simulated SD slot), walked as walk.h says.
#include "storage/sdio.h"
#include "tests/fat/fuzz/walk.h"
#include "tests/support/card_machine.h"

#include <cstddef>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    // The card image: a file in memory, rewritten for each run (a file on disk would cost a
    // truncation and a write-back each time), which the slot opens by its /proc path. Written
    // over, then cut to the input's size: its pages stay, and only what the input does not
    // cover goes.
    static const int fd = memfd_create("fuzz_fat.img", 0);
    static const std::string image = "/proc/self/fd/" + std::to_string(fd);
    // One machine serves every run, each with its own card put into the slot (the driver let the
    // last one go): powering one on for each would map and fault in its memory again.
    static support::CardMachine machine(sim::ios::SdConfig{}, false); // the slot empty
    if (fd < 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size) ||
        ftruncate(fd, static_cast<off_t>(size)) != 0 || !machine.sd().insert(image)) {
        __builtin_trap();
    }
    fat_fuzz::walk_card();
    // Card out: the driver lets the device go, and brings the next card up from the start.
    sd_deinit();
    return 0;
}
