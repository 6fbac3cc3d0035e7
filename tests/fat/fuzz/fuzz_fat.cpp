// libFuzzer target: the FAT kit over a fuzzed card image, through the whole chain (disk glue,
// SD driver, simulated SD slot), walked as walk.h says.
#include "common/sdio.h"
#include "tests/fat/fuzz/walk.h"
#include "tests/support/card_machine.h"

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    // The card image file of this process, removed when it ends.
    static const struct ImageFile {
        std::string path = (std::filesystem::temp_directory_path() /
                            ("fuzz_fat-" + std::to_string(getpid()) + ".img"))
                               .string();
        ~ImageFile() {
            std::error_code ec;
            std::filesystem::remove(path, ec);
        }
    } file;
    const std::string& image = file.path;
    // A machine serves a hundred runs, each with its own card put into the slot: powering one
    // on clears its 88 MiB of memory.
    static std::unique_ptr<support::CardMachine> machine;
    static u32 runs = 0;
    std::ofstream(image, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (runs++ % 100 == 0) {
        machine.reset();
        sim::ios::SdConfig sd;
        sd.image = image;
        machine = std::make_unique<support::CardMachine>(sd, false);
    } else if (!machine->sd().insert(image)) {
        __builtin_trap();
    }
    fat_fuzz::walk_card();
    // Card out: the driver lets the device go, and brings the next card up from the start.
    sd_deinit();
    return 0;
}
