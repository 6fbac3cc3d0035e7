// libFuzzer target: the FAT kit over a fuzzed card image, through the whole chain (disk glue,
// SD driver, simulated SD slot). Every directory is listed (three levels deep) and every file
// looked up and read in part; the sanitizers catch bad accesses, and the kit's own bounds are
// checked: a listing ends within a directory's 65536 entries, names stay in their 13 bytes,
// and no read delivers more than it was asked for.
#include "common/sdio.h"
#include "fat/fat.h"
#include "sim/machine.h"

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kDepth = 3;
constexpr u32 kBytesPerFile = 8 * 1024;
constexpr int kFilesPerRun = 16;

// Reads up to kBytesPerFile of the file at path, in pieces of both kinds: whole sectors, which
// go straight into the buffer, and odd sizes, which go through the window.
void read_file(const std::string& path) {
    FIL file;
    if (f_open(&file, path.c_str(), FA_READ) != FR_OK) {
        return;
    }
    u32 total = 0;
    for (int i = 0; total < kBytesPerFile; ++i) {
        const u16 want = i % 2 == 0 ? 1536 : 700;
        std::vector<u8> buffer(want); // exactly as large as asked: ASan sees any overrun
        u16 got = 0;
        const FRESULT res = f_read(&file, buffer.data(), want, &got);
        if (got > want) {
            __builtin_trap();
        }
        if (res != FR_OK || got == 0) {
            break;
        }
        total += got;
    }
    f_close(&file);
}

void walk(const std::string& dir, int depth, int& files) {
    FATDIR d;
    if (f_opendir(&d, dir.c_str()) != FR_OK) {
        return;
    }
    for (u32 n = 0;; ++n) {
        if (n > 65536) {
            __builtin_trap(); // a directory holds at most 65536 entries
        }
        FILINFO info;
        std::memset(&info, 0xFF, sizeof info);
        f_readdir(&d, &info);
        if (info.fname[0] == '\0') {
            return;
        }
        if (strnlen(info.fname, sizeof info.fname) == sizeof info.fname) {
            __builtin_trap();
        }
        const std::string name = info.fname;
        if (name == "." || name == "..") {
            continue;
        }
        const std::string path = dir.empty() ? name : dir + "/" + name;
        FILINFO again;
        f_stat(path.c_str(), &again);
        if ((info.fattrib & AM_DIR) != 0) {
            if (depth < kDepth) {
                walk(path, depth + 1, files);
            }
        } else if (files++ < kFilesPerRun) {
            read_file(path);
        }
    }
}

} // namespace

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
    static std::unique_ptr<sim::MachineScope> scope;
    static std::unique_ptr<sim::Machine> machine;
    static u32 runs = 0;
    std::ofstream(image, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (runs++ % 100 == 0) {
        scope.reset();
        machine.reset();
        sim::MachineConfig config;
        config.sd.image = image;
        config.echo_stdio = false;
        config.keep_trace = false;
        machine = std::make_unique<sim::Machine>(config);
        scope = std::make_unique<sim::MachineScope>(*machine);
        machine->ios().open_platform_services();
    } else if (!machine->sd().insert(image)) {
        __builtin_trap();
    }
    FATFS fs;
    f_mount(0, &fs);
    int files = 0;
    walk("", 0, files);
    f_mount(0, nullptr);
    // Card out: the driver lets the device go, and brings the next card up from the start.
    sd_deinit();
    return 0;
}
