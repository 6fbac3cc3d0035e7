// Card images that the tests write themselves: every 512-byte sector recognisable by its number.
#pragma once

#include "platform/gctypes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace card_image {

using Sector = std::array<u8, 512>;

// Byte i of sector s: the sector number big-endian in bytes 0-3, then bytes that differ from
// those of every neighbouring sector, and from those of the same sector of a card of another
// seed.
inline u8 pattern_byte(u64 sector, u32 i, u8 seed = 0) {
    if (i < 4) {
        return static_cast<u8>(sector >> (24 - 8 * i));
    }
    return static_cast<u8>(sector * 31 + i * 7 + 1 + seed);
}

inline Sector pattern_sector(u64 sector, u8 seed = 0) {
    Sector s{};
    for (u32 i = 0; i < s.size(); ++i) {
        s[i] = pattern_byte(sector, i, seed);
    }
    return s;
}

// A pattern image in a file of this test's own, removed with it: pattern_bytes of the pattern
// of seed (the last sector may be partial), then stretched with a hole to file_size when that
// is larger. A test's images of different seeds are different files.
class TempImage {
  public:
    explicit TempImage(u64 pattern_bytes, u64 file_size = 0, u8 seed = 0) {
        const auto* test = testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(test->test_suite_name()) + "-" + test->name();
        std::replace(name.begin(), name.end(), '/', '_'); // parameterised tests
        path_ = testing::TempDir() + "sd-" + name + "-" + std::to_string(getpid()) + "-" +
                std::to_string(seed) + ".img";
        std::vector<u8> bytes(pattern_bytes);
        for (u64 i = 0; i < pattern_bytes; ++i) {
            bytes[i] = pattern_byte(i / 512, static_cast<u32>(i % 512), seed);
        }
        std::ofstream(path_, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        if (file_size > pattern_bytes) {
            std::filesystem::resize_file(path_, file_size);
        }
    }
    ~TempImage() {
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }
    TempImage(const TempImage&) = delete;
    TempImage& operator=(const TempImage&) = delete;

    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

} // namespace card_image
