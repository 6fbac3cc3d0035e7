// What the kit's fuzz targets do with a mounted card: every directory listed (three levels
// deep) and every file looked up and read in part. The sanitizers catch bad accesses; the kit's
// own bounds are checked here: a listing ends within a directory's 65536 entries, names stay in
// their 13 bytes, and no read delivers more than it was asked for.
#pragma once

#include "fat/fat.h"

#include <cstring>
#include <string>
#include <vector>

namespace fat_fuzz {

constexpr int kDepth = 3;
constexpr u32 kBytesPerFile = 8 * 1024;
constexpr int kFilesPerRun = 16;

// Reads up to kBytesPerFile of the file at path, in pieces of both kinds: whole sectors, which
// go straight into the buffer, and odd sizes, which go through the window.
inline void read_file(const std::string& path) {
    FIL file;
    if (f_open(&file, path.c_str(), FA_READ) != FR_OK) {
        return;
    }
    // Each exactly as large as asked, so ASan sees any overrun; made once, for every run.
    static std::vector<u8> whole(1536);
    static std::vector<u8> odd(700);
    u32 total = 0;
    for (int i = 0; total < kBytesPerFile; ++i) {
        std::vector<u8>& buffer = i % 2 == 0 ? whole : odd;
        const u16 want = static_cast<u16>(buffer.size());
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

// Lists dir and everything below it to kDepth levels, reading the first kFilesPerRun files met
// (files counts them).
inline void walk(const std::string& dir, int depth, int& files) {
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

// Mounts the registered card, walks it from the root and lets the work area go.
inline void walk_card() {
    FATFS fs;
    f_mount(0, &fs);
    int files = 0;
    walk("", 0, files);
    f_mount(0, nullptr);
}

} // namespace fat_fuzz
