// The kit's listing and reading as the FAT and exFAT tests call them, each checking the kit's
// bounds as it goes: a listing ends, and says nothing more after its end; a read writes no byte
// past the caller's piece and delivers no more than the file's size.
#pragma once

#include "fat/fat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace fat_test {

// What listing a directory gave: the result of f_opendir, that of the f_readdir call that ended
// the listing (its name fields came back empty), and that of one more call after it.
struct ListResults {
    FRESULT open = FR_OK;
    FRESULT end = FR_OK;
    FRESULT after = FR_OK;
};

// Lists the directory at path to its end, giving each entry's record to take; every record is
// filled over 0xEE bytes, so a field the kit leaves unset shows.
template <typename Take> ListResults list_entries(const std::string& path, Take take) {
    ListResults l;
    FATDIR dir;
    l.open = f_opendir(&dir, path.c_str());
    if (l.open != FR_OK) {
        return l;
    }
    // A directory holds at most 65536 entries; the bound only keeps a faulty kit finite.
    for (int i = 0; i <= 70000; ++i) {
        FILINFO info;
        std::memset(&info, 0xEE, sizeof info);
        l.end = f_readdir(&dir, &info);
        if (!filinfo_has_entry(info)) {
            EXPECT_EQ(info.fname[0], '\0');
            EXPECT_EQ(info.lfname[0], u'\0');
            l.after = f_readdir(&dir, &info);
            EXPECT_FALSE(filinfo_has_entry(info)) << "nothing comes after the end";
            return l;
        }
        EXPECT_EQ(l.end, FR_OK) << "an entry came with a failure";
        take(info);
    }
    ADD_FAILURE() << "the listing of " << path << " does not end";
    return l;
}

// What reading a file gave: the result of f_open, the bytes delivered, and the first result
// other than FR_OK (FR_OK when the file was read to its end).
struct Reading {
    FRESULT open = FR_OK;
    std::vector<u8> bytes;
    FRESULT error = FR_OK;
};

// Reads the file at path in pieces of piece bytes, each into a buffer whose bytes after the
// piece hold a canary that must stay.
inline Reading read_pieces(const std::string& path, u16 piece) {
    constexpr u8 kCanary = 0xA5;
    Reading r;
    FIL file;
    r.open = f_open(&file, path.c_str(), FA_READ);
    if (r.open != FR_OK) {
        return r;
    }
    std::vector<u8> buffer(piece + 64u);
    for (;;) {
        std::fill(buffer.begin(), buffer.end(), kCanary);
        u16 got = 0xFFFF;
        r.error = f_read(&file, buffer.data(), piece, &got);
        EXPECT_LE(got, piece);
        EXPECT_TRUE(std::all_of(buffer.begin() + piece, buffer.end(), [](u8 b) {
            return b == kCanary;
        })) << "f_read wrote past the caller's buffer";
        if (got > piece) {
            break;
        }
        r.bytes.insert(r.bytes.end(), buffer.begin(), buffer.begin() + got);
        if (r.error != FR_OK || got == 0) {
            break;
        }
        if (r.bytes.size() > file.fsize) {
            ADD_FAILURE() << "f_read delivers more than the file's size";
            break;
        }
    }
    f_close(&file);
    return r;
}

} // namespace fat_test
