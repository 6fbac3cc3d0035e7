// What the kit's fuzz targets do with a mounted card: every directory listed (three levels
// deep), every entry looked up by its short and its long name, and every file read in part. The
// sanitizers catch bad accesses; the kit's own bounds are checked here: a listing ends within a
// directory's 65536 entries (exFAT ones may hold more, but not within the fuzzers' inputs),
// names stay in their 13 bytes and 256 units, and no read delivers more than it was asked for.
// exFAT entries have their long name alone.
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

// The UTF-8 of long name units (LFN_MAX + 1 units), as a path holds it; a unit of a surrogate
// pair alone as it is. Traps when the name has no NUL within its field.
inline std::string utf8_of(const char16_t* units) {
    std::string out;
    for (u32 i = 0; units[i] != u'\0'; ++i) {
        if (i == LFN_MAX) {
            __builtin_trap();
        }
        u32 cp = units[i];
        if (cp >= 0xD800 && cp < 0xDC00 && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[++i] - 0xDC00u);
        }
        const int extra = cp < 0x80 ? 0 : cp < 0x800 ? 1 : cp < 0x10000 ? 2 : 3;
        constexpr u8 lead[] = {0x00, 0xC0, 0xE0, 0xF0};
        out += static_cast<char>(lead[extra] | cp >> (6 * extra));
        for (int k = extra - 1; k >= 0; --k) {
            out += static_cast<char>(0x80 | (cp >> (6 * k) & 0x3F));
        }
    }
    return out;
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
        if (!filinfo_has_entry(info)) {
            return;
        }
        if (strnlen(info.fname, sizeof info.fname) == sizeof info.fname) {
            __builtin_trap();
        }
        const std::string long_name = utf8_of(info.lfname);
        const std::string name = info.fname[0] != '\0' ? info.fname : long_name;
        if (name == "." || name == "..") {
            continue;
        }
        const std::string path = dir.empty() ? name : dir + "/" + name;
        FILINFO again;
        f_stat(path.c_str(), &again);
        if (!long_name.empty() && info.fname[0] != '\0') {
            f_stat((dir.empty() ? long_name : dir + "/" + long_name).c_str(), &again);
        }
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
