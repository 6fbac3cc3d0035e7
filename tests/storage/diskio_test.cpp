// The disk glue over the SD driver, against the simulated SD host device.
#include "fat/diskio.h"

#include "tests/storage/storage_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <vector>

namespace storage_test {
namespace {

TEST_F(StorageTest, Drive0IsInitialisedUntilAReadFails) {
    power_on({"bad-sector=7"});
    const size_t from = mark();
    // Before the bring-up drive 0 is not initialised; other drives report nothing.
    EXPECT_EQ(disk_status(0), STA_NOINIT);
    for (const u8 drive : {1, 255}) {
        EXPECT_EQ(disk_status(drive), 0) << int{drive};
    }
    // Drive 1 does not exist: write-protected, and the card is not touched.
    EXPECT_EQ(disk_initialize(1), STA_PROTECT);
    EXPECT_TRUE(requests_since(from).empty());
    EXPECT_EQ(disk_initialize(0), 0);
    EXPECT_EQ(names_since(from), opened(kBringUp));
    EXPECT_EQ(disk_status(0), 0);
    // A failed read may mean another card: the kit is told to mount again, and the next
    // initialisation brings the card up anew.
    std::array<u8, 512> buffer{};
    EXPECT_EQ(disk_read(0, buffer.data(), 7, 1), RES_NOTRDY);
    EXPECT_EQ(disk_status(0), STA_NOINIT);
    const size_t again = mark();
    EXPECT_EQ(disk_initialize(0), 0);
    EXPECT_EQ(names_since(again), kBringUp);
    EXPECT_EQ(disk_status(0), 0);
}

TEST_F(StorageTest, FailedBringUpIsNotInitialisedAndNoMedium) {
    // Whichever step fails, the kit hears only "not initialised, no medium".
    for (const char* fault : {"open-refused", "reset", "status", "cmd=16", "clock"}) {
        power_on({fault});
        EXPECT_EQ(disk_initialize(0), STA_NOINIT | STA_NODISK) << fault;
        EXPECT_EQ(disk_initialize(0), STA_NOINIT | STA_NODISK) << fault;
        sd_deinit();
    }
}

TEST_F(StorageTest, ReadsConsecutiveSectorsInOrderIntoTheBuffer) {
    image.emplace(128 * 512);
    power_on();
    ASSERT_EQ(disk_initialize(0), 0);
    std::array<u8, 3 * 512> buffer{};
    size_t from = mark();
    EXPECT_EQ(disk_read(0, buffer.data(), 100, 3), RES_OK);
    const auto r = requests_since(from);
    ASSERT_EQ(r.size(), 3u);
    for (u32 i = 0; i < 3; ++i) {
        // Sector 100 + i at byte address (100 + i) x 512, into buffer offset 512 x i.
        EXPECT_EQ(r[i]["decoded"]["arg"], (100 + i) * 512);
        const Sector expected = pattern_sector(100 + i);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin() + 512 * i)) << i;
    }
    // A count of 0 reads nothing; the drive number is not looked at.
    from = mark();
    EXPECT_EQ(disk_read(0, buffer.data(), 7, 0), RES_OK);
    EXPECT_TRUE(requests_since(from).empty());
    EXPECT_EQ(disk_read(9, buffer.data(), 7, 1), RES_OK);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 512, pattern_sector(7).begin()));
}

TEST_F(StorageTest, FailingSecondSectorEndsTheRead) {
    image.emplace(128 * 512);
    power_on({"bad-sector=101"});
    ASSERT_EQ(disk_initialize(0), 0);
    std::array<u8, 3 * 512> buffer;
    buffer.fill(0x3C);
    const size_t from = mark();
    EXPECT_EQ(disk_read(0, buffer.data(), 100, 3), RES_NOTRDY);
    // The first sector delivered, the failing one and the one after untouched and unread.
    EXPECT_EQ(requests_since(from).size(), 2u);
    const Sector first = pattern_sector(100);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), buffer.begin()));
    EXPECT_EQ(std::count(buffer.begin() + 512, buffer.end(), 0x3C), 1024);
}

TEST_F(StorageTest, FatCardImageReadsBackSectorForSector) {
    // The image that mkfs.fat and mcopy made at build time.
    std::ifstream file(STORAGE_FAT_IMAGE, std::ios::binary);
    const std::vector<u8> bytes{std::istreambuf_iterator<char>(file), {}};
    ASSERT_EQ(bytes.size() % 512, 0u);
    ASSERT_GE(bytes.size(), 512u * 1024);
    // A FAT boot sector ends in 55 AA.
    ASSERT_EQ(bytes[510], 0x55);
    ASSERT_EQ(bytes[511], 0xAA);
    power_on_with(STORAGE_FAT_IMAGE);
    ASSERT_EQ(disk_initialize(0), 0);
    const u32 sectors = static_cast<u32>(bytes.size() / 512);
    std::vector<u8> read(bytes.size(), 0xEE);
    // Runs of 1 to 8 sectors, as the kit may ask for them.
    u8 count = 1;
    for (u32 sector = 0; sector < sectors; sector += count) {
        count = static_cast<u8>(std::min<u32>(sector % 8 + 1, sectors - sector));
        ASSERT_EQ(disk_read(0, read.data() + 512 * sector, sector, count), RES_OK) << sector;
    }
    EXPECT_TRUE(read == bytes);
    // The files copied onto the card make the data area more than zeros.
    EXPECT_GT(std::count_if(bytes.begin() + 512 * 64, bytes.end(), [](u8 b) { return b != 0; }),
              4096);
}

} // namespace
} // namespace storage_test
