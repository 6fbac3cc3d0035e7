// The FAT kit on volumes written field by field: recognition of the volume, mounting, listing,
// path lookup, reading, and every kind of damage the kit must survive with an error result.
#include "fat/fat.h"
#include "fat/unicode.h"

#include "storage/sdio.h"

#include "disk_spy.h"
#include "kit_calls.h"
#include "platform/memory.h"
#include "volume.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fat_test {
namespace {

struct Entry {
    std::string name;
    u32 size;
    u8 attr;
    bool operator==(const Entry&) const = default;
};

void PrintTo(const Entry& e, std::ostream* os) {
    *os << "{" << e.name << ", " << e.size << ", 0x" << std::hex << int{e.attr} << "}";
}

// What listing a directory gave: its results, and its entries until the name fields came back
// empty.
struct Listing : ListResults {
    std::vector<Entry> entries;
    std::vector<std::u16string> long_names; // of each entry, empty where it has none
};

class Kit : public testing::Test {
  protected:
    // One card per test: the SD driver's and the kit's state last as long as the process, as on
    // the console, so they start afresh with the card.
    void insert(const Volume& volume, sim::ios::SdConfig config = {}) {
        card_.reset();
        sd_test_reset();
        fat_test_reset();
        card_ = std::make_unique<Card>(volume, std::move(config));
        ASSERT_EQ(f_mount(0, &fs_), FR_OK);
        disk_spy = {};
    }

    static Listing list(const char* path) {
        Listing l;
        static_cast<ListResults&>(l) = list_entries(path, [&](const FILINFO& info) {
            EXPECT_NE(info.fname[0], '\0') << "every FAT entry has its short name";
            l.entries.push_back({info.fname, info.fsize, info.fattrib});
            l.long_names.emplace_back(info.lfname);
        });
        return l;
    }

    FATFS fs_;
    std::unique_ptr<Card> card_;
};

// --- Volume recognition -------------------------------------------------------------------

struct MountCase {
    const char* name;
    FatType type;
    u32 start; // partition start; 0 for none
    void (*damage)(Volume&);
    FRESULT mount;
    FRESULT read; // reading HELLO.TXT, when the mount succeeds
    const char* why;
};

void nothing(Volume&) {}

const MountCase kMountCases[] = {
    {"Fat12", FatType::Fat12, 0, nothing, FR_OK, FR_OK, "2000 clusters make a FAT12 volume"},
    {"Fat16", FatType::Fat16, 0, nothing, FR_OK, FR_OK, "8000 clusters make a FAT16 volume"},
    {"Fat32", FatType::Fat32, 0, nothing, FR_OK, FR_OK, "66000 clusters make a FAT32 volume"},
    {"Fat12InPartition", FatType::Fat12, 63, nothing, FR_OK, FR_OK,
     "sector 0 is a partition table: the volume is in its first entry"},
    {"Fat32InPartition", FatType::Fat32, 2048, nothing, FR_OK, FR_OK,
     "sector 0 is a partition table: the volume is in its first entry"},
    {"NoBootSignature", FatType::Fat16, 0, [](Volume& v) { v.sector(0)[510] = 0; },
     FR_NO_FAT_VOLUME, FR_OK, "without 55 AA sector 0 is neither boot sector nor partition table"},
    {"NoJump", FatType::Fat16, 0, [](Volume& v) { v.sector(0)[0] = 0; }, FR_NO_FAT_VOLUME, FR_OK,
     "a boot sector begins with a jump; the partition table's first entry is empty"},
    {"SectorsOf1024Bytes", FatType::Fat16, 0, [](Volume& v) { store_le16(v.sector(0) + 11, 1024); },
     FR_NO_FAT_VOLUME, FR_OK, "only 512-byte sectors are read"},
    {"NoSectorsPerCluster", FatType::Fat16, 0, [](Volume& v) { v.sector(0)[13] = 0; },
     FR_NO_FAT_VOLUME, FR_OK, "a cluster of no sectors is no volume"},
    {"ThreeSectorsPerCluster", FatType::Fat16, 0, [](Volume& v) { v.sector(0)[13] = 3; },
     FR_NO_FAT_VOLUME, FR_OK, "sectors per cluster is a power of two"},
    {"NinetySixSectorsPerCluster", FatType::Fat16, 0, [](Volume& v) { v.sector(0)[13] = 96; },
     FR_NO_FAT_VOLUME, FR_OK, "an even count that is no power of two: 32 times 3"},
    {"NoReservedSectors", FatType::Fat16, 0, [](Volume& v) { store_le16(v.sector(0) + 14, 0); },
     FR_NO_FAT_VOLUME, FR_OK, "the boot sector itself is reserved"},
    {"NoFat", FatType::Fat16, 0, [](Volume& v) { v.sector(0)[16] = 0; }, FR_NO_FAT_VOLUME, FR_OK,
     "a volume without a FAT has no chains"},
    {"FatOfNoSectors", FatType::Fat16, 0, [](Volume& v) { store_le16(v.sector(0) + 22, 0); },
     FR_NO_FAT_VOLUME, FR_OK, "FAT16 size 0 and no FAT32 size"},
    {"FatTooSmall", FatType::Fat16, 0,
     [](Volume& v) {
         store_le16(v.sector(0) + 22, static_cast<u16>(load_le16(v.sector(0) + 22) - 1));
     },
     FR_NO_FAT_VOLUME, FR_OK, "one sector less cannot hold an entry for every cluster"},
    {"TotalBelowMetadata", FatType::Fat16, 0, [](Volume& v) { store_le16(v.sector(0) + 19, 10); },
     FR_NO_FAT_VOLUME, FR_OK, "10 sectors do not even hold the FATs"},
    {"Fat16WithoutRootEntries", FatType::Fat16, 0,
     [](Volume& v) { store_le16(v.sector(0) + 17, 0); }, FR_NO_FAT_VOLUME, FR_OK,
     "a FAT16 volume has a root region"},
    {"Fat32WithRootEntries", FatType::Fat32, 0,
     [](Volume& v) { store_le16(v.sector(0) + 17, 512); }, FR_NO_FAT_VOLUME, FR_OK,
     "a FAT32 volume has its root in a cluster chain, no root region"},
    {"Fat32Version1", FatType::Fat32, 0, [](Volume& v) { store_le16(v.sector(0) + 42, 0x0100); },
     FR_NO_FAT_VOLUME, FR_OK, "only version 0.0 of the FAT32 layout is known"},
    {"Fat32RootClusterBeyondVolume", FatType::Fat32, 0,
     [](Volume& v) { store_le32(v.sector(0) + 44, v.max_cluster() + 1); }, FR_NO_FAT_VOLUME, FR_OK,
     "the root cluster is no cluster of the volume"},
    {"Fat32RootCluster1", FatType::Fat32, 0, [](Volume& v) { store_le32(v.sector(0) + 44, 1); },
     FR_NO_FAT_VOLUME, FR_OK, "clusters 0 and 1 are reserved"},
    {"Fat32ActiveFatBeyondCount", FatType::Fat32, 0,
     [](Volume& v) { store_le16(v.sector(0) + 40, 0x82); }, FR_NO_FAT_VOLUME, FR_OK,
     "FAT 2 of two FATs (0 and 1) does not exist"},
    {"Fat32ReadsTheActiveFat", FatType::Fat32, 0,
     [](Volume& v) {
         store_le16(v.sector(0) + 40, 0x81);
         v.set_fat_in_copy(0, 3, 0);
     },
     FR_OK, FR_OK, "with mirroring off only FAT 1 counts; FAT 0's broken link is not read"},
    {"Fat32ReadsFat0ByDefault", FatType::Fat32, 0, [](Volume& v) { v.set_fat_in_copy(0, 3, 0); },
     FR_OK, FR_READ_ERROR, "with mirroring on FAT 0 is read, and its link is free"},
    {"EmptyPartitionEntry", FatType::Fat16, 2048, [](Volume& v) { v.card()[446 + 4] = 0; },
     FR_NO_FAT_VOLUME, FR_OK, "partition type 0 marks an unused entry"},
    {"PartitionBeyondCard", FatType::Fat16, 2048,
     [](Volume& v) { store_le32(v.card().data() + 446 + 8, 0x00F00000); }, FR_READ_ERROR, FR_OK,
     "the entry's first sector cannot be read from this card"},
    {"PartitionWithoutBootSector", FatType::Fat16, 2048,
     [](Volume& v) { store_le32(v.card().data() + 446 + 8, 1); }, FR_NO_FAT_VOLUME, FR_OK,
     "sector 1 is blank"},
    {"BlankCard", FatType::Fat16, 0,
     [](Volume& v) { std::fill(v.card().begin(), v.card().end(), u8{0}); }, FR_NO_FAT_VOLUME, FR_OK,
     "nothing on the card"},
    {"SectorNumbersBeyond32Bits", FatType::Fat32, 0x10000,
     [](Volume& v) {
         u8* b = v.sector(0);
         b[13] = 128;
         store_le32(b + 36, 0x40000);
         store_le32(b + 32, 0xFFFFF000);
     },
     FR_NO_FAT_VOLUME, FR_OK,
     "a consistent layout, but its last sectors lie past sector 2^32 - 1 of the card"},
};

void PrintTo(const MountCase& c, std::ostream* os) {
    *os << c.name;
}

class Mount : public Kit, public testing::WithParamInterface<MountCase> {};

TEST_P(Mount, RecognisesTheVolumeOrRefusesIt) {
    const MountCase& c = GetParam();
    Volume v(c.type, c.start);
    const std::vector<u8> hello = support::random_bytes(1000, 1);
    v.add_file(0, "HELLO   TXT", hello);
    c.damage(v);
    insert(v);
    FATDIR dir;
    ASSERT_EQ(f_opendir(&dir, ""), c.mount) << c.why;
    if (c.mount != FR_OK) {
        return;
    }
    const Reading r = read_pieces("HELLO.TXT", 512);
    EXPECT_EQ(r.error, c.read) << c.why;
    if (c.read == FR_OK) {
        EXPECT_EQ(r.bytes, hello) << "the file is read through the volume's own layout";
    }
}

INSTANTIATE_TEST_SUITE_P(Volumes, Mount, testing::ValuesIn(kMountCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The type at the edges of its cluster counts: a volume laid out for the type its count gives,
// with a file in its last two clusters, mounts and reads through FAT entries of that width.
struct Boundary {
    const char* name;
    FatType type;
    u32 clusters;
};

void PrintTo(const Boundary& b, std::ostream* os) {
    *os << b.name;
}

class TypeBoundary : public Kit, public testing::WithParamInterface<Boundary> {};

TEST_P(TypeBoundary, TheClusterCountDecidesTheType) {
    const Boundary& b = GetParam();
    Volume v(b.type, 0, 1, b.clusters);
    ASSERT_EQ(v.max_cluster(), b.clusters + 1);
    const std::vector<u8> data = support::random_bytes(700, 2);
    v.add_file(0, "LAST    BIN", data, {v.max_cluster() - 1, v.max_cluster()});
    insert(v);
    const Reading r = read_pieces("LAST.BIN", 512);
    ASSERT_EQ(r.open, FR_OK);
    EXPECT_EQ(r.error, FR_OK);
    EXPECT_EQ(r.bytes, data);
}

INSTANTIATE_TEST_SUITE_P(Counts, TypeBoundary,
                         testing::Values(Boundary{"Fat12At4084", FatType::Fat12, 4084},
                                         Boundary{"Fat16At4085", FatType::Fat16, 4085},
                                         Boundary{"Fat16At65524", FatType::Fat16, 65524},
                                         Boundary{"Fat32At65525", FatType::Fat32, 65525}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Mounting and objects -----------------------------------------------------------------

TEST_F(Kit, MountsAtTheFirstPathOperationAndAgainAfterRegistration) {
    Volume v(FatType::Fat16);
    v.add_file(0, "HELLO   TXT", support::random_bytes(600, 2));
    insert(v);
    // f_mount only registers: the drive is touched by the next path operation.
    EXPECT_EQ(disk_spy.initializations, 0);
    EXPECT_TRUE(disk_spy.reads.empty());
    FATDIR dir;
    FIL file;
    ASSERT_EQ(f_opendir(&dir, ""), FR_OK);
    ASSERT_EQ(f_open(&file, "HELLO.TXT", FA_READ), FR_OK);
    FILINFO info;
    ASSERT_EQ(f_stat("HELLO.TXT", &info), FR_OK);
    EXPECT_EQ(disk_spy.initializations, 1) << "a mounted volume stays mounted";

    // A new registration clears the work area: the objects opened on it are gone, and the next
    // path operation brings the drive up again.
    ASSERT_EQ(f_mount(0, &fs_), FR_OK);
    EXPECT_EQ(f_readdir(&dir, &info), FR_INVALID_OBJECT);
    EXPECT_EQ(info.fname[0], '\0');
    u8 buf[512];
    u16 got = 7;
    EXPECT_EQ(f_read(&file, buf, 512, &got), FR_INVALID_OBJECT);
    EXPECT_EQ(got, 0);
    ASSERT_EQ(f_stat("HELLO.TXT", &info), FR_OK);
    EXPECT_EQ(disk_spy.initializations, 2);
    EXPECT_EQ(f_readdir(&dir, &info), FR_INVALID_OBJECT) << "opened on the earlier mount";
}

TEST_F(Kit, WithoutWorkAreaOrOnAnotherDrive) {
    Volume v(FatType::Fat12);
    insert(v);
    FATFS other;
    // Only drive 0 exists; a refused registration leaves the registered work area in place.
    EXPECT_EQ(f_mount(1, &other), FR_INVALID_DRIVE);
    FATDIR dir;
    EXPECT_EQ(f_opendir(&dir, ""), FR_OK);
    ASSERT_EQ(f_mount(0, nullptr), FR_OK);
    FILINFO info;
    FIL file;
    EXPECT_EQ(f_opendir(&dir, ""), FR_NO_WORK_AREA);
    EXPECT_EQ(f_stat("A", &info), FR_NO_WORK_AREA);
    EXPECT_EQ(f_open(&file, "A", FA_READ), FR_NO_WORK_AREA);
    EXPECT_EQ(disk_spy.initializations, 1);
}

TEST_F(Kit, EmptySlotIsNotReadyUntilACardIsPutIn) {
    Volume v(FatType::Fat16);
    v.add_file(0, "HELLO   TXT", support::random_bytes(10, 3));
    sim::ios::SdConfig config;
    config.no_card = true;
    insert(v, config);
    FATDIR dir;
    // The card cannot be brought up: the disk glue reports the drive uninitialised.
    EXPECT_EQ(f_opendir(&dir, ""), FR_NOT_READY);
    ASSERT_TRUE(card_->machine().sd().insert(""));
    EXPECT_EQ(f_opendir(&dir, ""), FR_OK) << "a failed mount leaves nothing behind";
}

TEST_F(Kit, DriveThatLostItsInitialisationIsNotReadyUntilMountedAgain) {
    Volume v(FatType::Fat16);
    v.add_file(0, "HELLO   TXT", support::random_bytes(10, 4));
    insert(v);
    FATDIR dir;
    FIL file;
    ASSERT_EQ(f_opendir(&dir, ""), FR_OK);
    ASSERT_EQ(f_open(&file, "HELLO.TXT", FA_READ), FR_OK);
    disk_spy.status_bits = STA_NOINIT;
    FILINFO info;
    u8 buf[16];
    u16 got = 0;
    // Status bit 0x01: the drive is not initialised, so objects on it cannot be used.
    EXPECT_EQ(f_readdir(&dir, &info), FR_NOT_READY);
    EXPECT_EQ(f_read(&file, buf, sizeof buf, &got), FR_NOT_READY);
    // A path operation mounts the volume again, with a new initialisation.
    EXPECT_EQ(f_stat("HELLO.TXT", &info), FR_OK);
    EXPECT_EQ(disk_spy.initializations, 2);
    disk_spy.status_bits = 0;
    EXPECT_EQ(f_read(&file, buf, sizeof buf, &got), FR_INVALID_OBJECT) << "the earlier mount";
}

TEST_F(Kit, ObjectsNeverOpenedAreRefused) {
    Volume v(FatType::Fat12);
    insert(v);
    FATDIR dir{};
    FIL file{};
    FILINFO info;
    info.fname[0] = 'X';
    u8 buf[4];
    u16 got = 9;
    // Zeroed objects belong to no mount.
    EXPECT_EQ(f_readdir(&dir, &info), FR_INVALID_OBJECT);
    EXPECT_EQ(info.fname[0], '\0') << "the name field is emptied before anything else";
    EXPECT_EQ(f_read(&file, buf, sizeof buf, &got), FR_INVALID_OBJECT);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(f_close(&file), FR_INVALID_OBJECT);
}

TEST_F(Kit, CloseEndsTheFile) {
    Volume v(FatType::Fat12);
    v.add_file(0, "HELLO   TXT", support::random_bytes(10, 5));
    insert(v);
    FIL file;
    ASSERT_EQ(f_open(&file, "HELLO.TXT", FA_READ), FR_OK);
    EXPECT_EQ(f_close(&file), FR_OK);
    u8 buf[10];
    u16 got = 0;
    // A closed file is no open object any more.
    EXPECT_EQ(f_read(&file, buf, sizeof buf, &got), FR_INVALID_OBJECT);
    EXPECT_EQ(f_close(&file), FR_INVALID_OBJECT);
}

TEST_F(Kit, FileNotOpenedForReadingRefusesReads) {
    Volume v(FatType::Fat12);
    v.add_file(0, "HELLO   TXT", support::random_bytes(10, 6));
    insert(v);
    FIL file;
    ASSERT_EQ(f_open(&file, "HELLO.TXT", 0), FR_OK);
    u8 buf[10];
    u16 got = 3;
    // Mode 0 lacks the read bit.
    EXPECT_EQ(f_read(&file, buf, sizeof buf, &got), FR_NOT_OPENED);
    EXPECT_EQ(got, 0);
}

// --- Listing ------------------------------------------------------------------------------

TEST_F(Kit, ListsInDirectoryOrderWithoutDeletedLabelAndLongNameEntries) {
    Volume v(FatType::Fat16);
    v.add_entry(0, "CARD       ", AM_VOL, 0, 0);
    v.add_entry(0, "\x41M\0i\0x\0e\0d\0", 0x0F, 0, 0); // a long-name entry
    v.add_file(0, "MIXED   TXT", support::random_bytes(5, 7));
    v.add_file(0, "GONE    TXT", support::random_bytes(5, 8))[0] = 0xE5;
    v.add_file(0, "README     ", support::random_bytes(511, 9));
    v.add_file(0, "HIDDEN  SYS", support::random_bytes(512, 10))[11] = AM_HID | AM_SYS | AM_RDO;
    v.add_file(0, "\x05KANJI  TXT", support::random_bytes(513, 11));
    v.add_file(0, "A B     C  ", support::random_bytes(1, 12));
    v.add_file(0, "ABCDEFGHIJK", {});
    const u32 sub = v.add_dir(0, "SUB        ");
    v.add_file(sub, "INNER   BIN", support::random_bytes(2000, 13));
    // Damaged dot entries: they lead to directories whatever their attributes say.
    v.cluster(sub)[11] = 0;
    v.cluster(sub)[32 + 11] = AM_ARC;
    insert(v);

    const Listing root = list("/");
    ASSERT_EQ(root.open, FR_OK);
    EXPECT_EQ(root.end, FR_OK);
    // Names as stored: trailing spaces dropped, a dot only before an extension, 0x05 for 0xE5.
    const std::vector<Entry> expected = {
        {"MIXED.TXT", 5, AM_ARC},
        {"README", 511, AM_ARC},
        {"HIDDEN.SYS", 512, AM_HID | AM_SYS | AM_RDO},
        {"\xE5KANJI.TXT", 513, AM_ARC},
        {"A B.C", 1, AM_ARC},
        {"ABCDEFGH.IJK", 0, AM_ARC},
        {"SUB", 0, AM_DIR},
    };
    EXPECT_EQ(root.entries, expected);

    const Listing inner = list("SUB");
    ASSERT_EQ(inner.open, FR_OK);
    const std::vector<Entry> expected_inner = {
        {".", 0, AM_DIR}, {"..", 0, AM_DIR | AM_ARC}, {"INNER.BIN", 2000, AM_ARC}};
    EXPECT_EQ(inner.entries, expected_inner);
}

// A listing reads the FAT sector of a contiguous directory once, however many clusters it
// crosses; a fragmented one is listed whole as well, reading the FAT where a run ends.
class Listing6Clusters : public Kit, public testing::WithParamInterface<bool> {};

TEST_P(Listing6Clusters, ReadsEachFatSectorOnceARun) {
    const bool fragmented = GetParam();
    Volume v(FatType::Fat16);
    std::vector<u32> clusters;
    for (int i = 0; i < 6; ++i) {
        clusters.push_back(v.alloc());
        if (fragmented && i % 2 == 1) {
            v.chain({v.alloc()}); // a gap after every second cluster
        }
    }
    v.chain(clusters);
    v.add_entry(0, "DIR        ", AM_DIR, clusters[0], 0);
    // 16 entries to a cluster: the last cluster is left with room for the end mark.
    const int count = 16 * 6 - 3;
    for (int i = 0; i < count; ++i) {
        const std::string name = "E" + std::to_string(1000 + i) + "   TXT";
        v.add_entry(clusters[0], name.c_str(), AM_ARC, 0, 0);
    }
    insert(v);
    const Listing l = list("DIR");
    ASSERT_EQ(l.open, FR_OK);
    EXPECT_EQ(l.entries.size(), static_cast<size_t>(count));
    EXPECT_EQ(l.end, FR_OK);
    size_t fat_reads = 0;
    for (const auto& r : disk_spy.reads) {
        fat_reads += r.sector == v.fat_sector(0);
    }
    // Contiguous: one run to the chain's end. Fragmented: runs of two clusters, the FAT read at
    // the end of each but the last.
    EXPECT_EQ(fat_reads, fragmented ? 3u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Directory, Listing6Clusters, testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "Fragmented" : "Contiguous");
});

TEST_F(Kit, EveryListedNameLeadsBackToItsEntry) {
    Volume v(FatType::Fat12);
    v.add_file(0, "README     ", support::random_bytes(3, 14));
    v.add_file(0, "\x05KANJI  TXT", support::random_bytes(4, 15));
    v.add_file(0, "A B     C  ", support::random_bytes(5, 16));
    v.add_file(0, "ABCDEFGHIJK", support::random_bytes(6, 17));
    v.add_file(0, "X-1_2!~3#$%", support::random_bytes(7, 18));
    insert(v);
    const Listing root = list("");
    ASSERT_EQ(root.entries.size(), 5u);
    // The loaders build paths from listed names: each must find the same entry again.
    for (const Entry& e : root.entries) {
        FILINFO info;
        ASSERT_EQ(f_stat(e.name.c_str(), &info), FR_OK) << e.name;
        EXPECT_EQ((Entry{info.fname, info.fsize, info.fattrib}), e);
        EXPECT_EQ(info.fdate, kDate);
        EXPECT_EQ(info.ftime, kTime);
    }
}

TEST_F(Kit, FullRootRegionEndsWithoutAnEndMark) {
    Volume v(FatType::Fat12);
    for (int i = 0; i < 64; ++i) {
        const std::string name = "F" + std::to_string(100 + i) + "    TXT";
        v.add_entry(0, name.c_str(), AM_ARC, 0, 0);
    }
    insert(v);
    // The FAT12 test volume's root region holds 64 entries, all in use.
    const Listing root = list("");
    EXPECT_EQ(root.end, FR_OK);
    ASSERT_EQ(root.entries.size(), 64u);
    EXPECT_EQ(root.entries.back().name, "F163.TXT");
}

class LongDirectory : public Kit, public testing::WithParamInterface<FatType> {};

TEST_P(LongDirectory, IsListedInOrderOverSeveralClusters) {
    Volume v(GetParam());
    const u32 sub = v.add_dir(0, "MANY       ");
    std::vector<Entry> expected = {{".", 0, AM_DIR}, {"..", 0, AM_DIR}};
    // 16 entries per one-sector cluster; the files' clusters come between the directory's.
    for (int i = 0; i < 40; ++i) {
        const std::string name = "FILE" + std::to_string(1000 + i) + "BIN";
        v.add_file(sub, name.c_str(), support::random_bytes(7, static_cast<u32>(i)));
        expected.push_back({"FILE" + std::to_string(1000 + i) + ".BIN", 7, AM_ARC});
    }
    insert(v);
    const Listing l = list("MANY");
    EXPECT_EQ(l.end, FR_OK);
    EXPECT_EQ(l.entries, expected);
}

INSTANTIATE_TEST_SUITE_P(Types, LongDirectory,
                         testing::Values(FatType::Fat12, FatType::Fat16, FatType::Fat32));

// A subdirectory DIR of three one-sector clusters, all 48 entries in use, damaged by a case.
struct DirCase {
    const char* name;
    void (*damage)(Volume& v, const std::vector<u32>& clusters, sim::ios::SdConfig& config);
    FRESULT open;
    size_t listed; // entries listed before the failure
    FRESULT end;
    const char* why;
};

const DirCase kDirCases[] = {
    {"Intact", [](Volume&, const std::vector<u32>&, sim::ios::SdConfig&) {}, FR_OK, 48, FR_OK,
     "three clusters of 16 entries, then the end of the chain"},
    {"LoopsBackToItsStart",
     [](Volume& v, const std::vector<u32>& c, sim::ios::SdConfig&) { v.set_fat(c[2], c[0]); },
     FR_OK, 96, FR_READ_ERROR, "the loop is seen on its second turn, when it meets its mark"},
    {"LinksToAFreeCluster",
     [](Volume& v, const std::vector<u32>& c, sim::ios::SdConfig&) { v.set_fat(c[1], 0); }, FR_OK,
     32, FR_READ_ERROR, "a free cluster belongs to no chain"},
    {"LinksBeyondTheVolume",
     [](Volume& v, const std::vector<u32>& c, sim::ios::SdConfig&) {
         v.set_fat(c[0], v.max_cluster() + 1);
     },
     FR_OK, 16, FR_READ_ERROR, "the volume has no such cluster"},
    {"LinksToABadCluster",
     [](Volume& v, const std::vector<u32>& c, sim::ios::SdConfig&) {
         v.set_fat(c[1], v.bad_mark());
     },
     FR_OK, 32, FR_READ_ERROR, "a bad-cluster mark is no link"},
    {"StartsBeyondTheVolume",
     [](Volume& v, const std::vector<u32>&, sim::ios::SdConfig&) {
         store_le16(v.sector(v.root_sector()) + 26, static_cast<u16>(v.max_cluster() + 1));
     },
     FR_READ_ERROR, 0, FR_OK, "the entry's first cluster is no cluster of the volume"},
    {"StartsAtCluster1",
     [](Volume& v, const std::vector<u32>&, sim::ios::SdConfig&) {
         store_le16(v.sector(v.root_sector()) + 26, 1);
     },
     FR_READ_ERROR, 0, FR_OK, "clusters 0 and 1 are reserved (0 only means the root in \"..\")"},
    {"UnreadableSector",
     [](Volume& v, const std::vector<u32>& c, sim::ios::SdConfig& config) {
         config.bad_sectors.insert(v.cluster_sector(c[1]));
     },
     FR_OK, 16, FR_READ_ERROR, "the second cluster's sector cannot be read"},
    {"UnreadableFat",
     [](Volume& v, const std::vector<u32>&, sim::ios::SdConfig& config) {
         config.bad_sectors.insert(v.fat_sector(0));
     },
     FR_OK, 16, FR_READ_ERROR, "the link after the first cluster cannot be read"},
};

void PrintTo(const DirCase& c, std::ostream* os) {
    *os << c.name;
}

class DamagedDirectory : public Kit, public testing::WithParamInterface<DirCase> {};

TEST_P(DamagedDirectory, EndsTheListingWithAnError) {
    const DirCase& c = GetParam();
    Volume v(FatType::Fat16);
    std::vector<u32> clusters = {v.alloc(), v.alloc(), v.alloc()};
    v.chain(clusters);
    v.add_entry(0, "DIR        ", AM_DIR, clusters[0], 0);
    for (int i = 0; i < 48; ++i) {
        const std::string name = "E" + std::to_string(1000 + i) + "   TXT";
        v.add_entry(clusters[0], name.c_str(), AM_ARC, 0, 0);
    }
    sim::ios::SdConfig config;
    c.damage(v, clusters, config);
    insert(v, config);
    const Listing l = list("DIR");
    ASSERT_EQ(l.open, c.open) << c.why;
    EXPECT_EQ(l.entries.size(), c.listed) << c.why;
    EXPECT_EQ(l.end, c.end) << c.why;
    // A damaged chain keeps failing; it does not pass for the directory's end.
    EXPECT_EQ(l.after, c.end);
}

INSTANTIATE_TEST_SUITE_P(Chains, DamagedDirectory, testing::ValuesIn(kDirCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Kit, DirectoryBeyondTheMostEntriesIsRefused) {
    Volume v(FatType::Fat12, 0, 8);
    // 513 clusters of 128 entries, all of them deleted: 65664 entries, where a directory
    // holds at most 65536.
    std::vector<u32> clusters;
    for (int i = 0; i < 513; ++i) {
        clusters.push_back(v.alloc());
    }
    v.chain(clusters);
    for (const u32 c : clusters) {
        for (u32 e = 0; e < v.cluster_bytes(); e += 32) {
            v.cluster(c)[e] = 0xE5;
        }
    }
    v.add_entry(0, "BIG        ", AM_DIR, clusters[0], 0);
    insert(v);
    const Listing l = list("BIG");
    EXPECT_TRUE(l.entries.empty());
    EXPECT_EQ(l.end, FR_READ_ERROR);
}

// --- Paths --------------------------------------------------------------------------------

struct PathCase {
    const char* path;
    FRESULT stat;
    const char* name; // the entry found
};

const PathCase kPathCases[] = {
    {"HELLO.TXT", FR_OK, "HELLO.TXT"},
    {"/HELLO.TXT", FR_OK, "HELLO.TXT"},  // one leading '/' is allowed
    {"hello.txt", FR_OK, "HELLO.TXT"},   // letters fold to upper case
    {"README", FR_OK, "README"},         // no extension, no dot
    {"elf/boot.elf", FR_OK, "BOOT.ELF"}, // into a subdirectory
    {"/ELF/ZOV/reset.elf", FR_OK, "RESET.ELF"},
    {"elf/./boot.elf", FR_OK, "BOOT.ELF"},      // "." is the directory itself
    {"elf/zov/../boot.elf", FR_OK, "BOOT.ELF"}, // ".." its parent
    {"elf/..", FR_OK, ".."},                    // ELF's own ".." entry
    {"elf/", FR_OK, "ELF"},                     // a trailing '/' after a directory
    {"ABCDEFGH.TXT", FR_NO_FILE, ""},           // the longest 8.3 name, not on the card
    {"NOPE.TXT", FR_NO_FILE, ""},
    {"..", FR_NO_FILE, ""},            // the root has no dot entries
    {"nope/boot.elf", FR_NO_PATH, ""}, // a missing directory on the way
    {"hello.txt/x", FR_NO_PATH, ""},   // a file on the way
    {"hello.txt/", FR_NO_PATH, ""},    // a file with a trailing '/'
    {"", FR_INVALID_NAME, ""},         // the root has no entry to describe
    {"/", FR_INVALID_NAME, ""},
    {"//HELLO.TXT", FR_INVALID_NAME, ""},   // only one leading '/'
    {"elf//boot.elf", FR_INVALID_NAME, ""}, // empty element
    // No valid 8.3 names, but valid long names, which no entry has.
    {"ABCDEFGHI", FR_NO_FILE, ""},    // 9 characters before the dot
    {"A.ABCD", FR_NO_FILE, ""},       // 4-character extension
    {"A.B.C", FR_NO_FILE, ""},        // two dots
    {"HELLO.", FR_NO_FILE, ""},       // a dot without extension
    {".TXT", FR_NO_FILE, ""},         // an extension without name
    {" HELLO.TXT", FR_NO_FILE, ""},   // a short name never begins with a space
    {"A+B,C;D=E[F]", FR_NO_FILE, ""}, // characters no short name holds, but a long one may
    {"A*B", FR_INVALID_NAME, ""},     // characters no name holds
    {"A?", FR_INVALID_NAME, ""},
    {"0:HELLO.TXT", FR_INVALID_NAME, ""},
    {"A\\B", FR_INVALID_NAME, ""},
    {"A\tB", FR_INVALID_NAME, ""},
    {"A|B", FR_INVALID_NAME, ""},
    {"A<B>", FR_INVALID_NAME, ""},
    {"A\"B", FR_INVALID_NAME, ""},
    // Malformed UTF-8, in elements that are no 8.3 names either (the bytes of one are matched
    // against short names as they are listed, whatever they are).
    {"long name\xC3\x28", FR_INVALID_NAME, ""},       // a lead byte without its follower
    {"long name\xE2\x82", FR_INVALID_NAME, ""},       // a sequence cut short by the element's end
    {"long.name.\xC0\xAF", FR_INVALID_NAME, ""},      // an overlong '/'
    {"\xED\xA0\x80 longer.txt", FR_INVALID_NAME, ""}, // a surrogate
    {"\xF4\x90\x80\x80.a.b", FR_INVALID_NAME, ""},    // above U+10FFFF
    {"elf/long name \xFF/boot.elf", FR_INVALID_NAME, ""},
    {"\xFF", FR_NO_FILE, ""}, // an 8.3 name of one byte, not on the card
};

void PrintTo(const PathCase& c, std::ostream* os) {
    *os << '"' << c.path << '"';
}

class Paths : public Kit, public testing::WithParamInterface<PathCase> {
  protected:
    void SetUp() override {
        Volume v(FatType::Fat16);
        v.add_file(0, "HELLO   TXT", support::random_bytes(100, 19));
        v.add_file(0, "README     ", support::random_bytes(10, 20));
        const u32 elf = v.add_dir(0, "ELF        ");
        v.add_file(elf, "BOOT    ELF", support::random_bytes(300, 21));
        const u32 zov = v.add_dir(elf, "ZOV        ");
        v.add_file(zov, "RESET   ELF", support::random_bytes(200, 22));
        insert(v);
    }
};

TEST_P(Paths, FindTheirEntry) {
    const PathCase& c = GetParam();
    FILINFO info;
    info.fname[0] = '\0';
    ASSERT_EQ(f_stat(c.path, &info), c.stat) << c.path;
    if (c.stat == FR_OK) {
        EXPECT_STREQ(info.fname, c.name) << c.path;
    }
}

INSTANTIATE_TEST_SUITE_P(Lookup, Paths, testing::ValuesIn(kPathCases));

TEST_F(Paths, OpenTakesFilesAndOpendirDirectories) {
    FIL file;
    FATDIR dir;
    // f_open refuses directories and f_opendir files, both with "no such file".
    EXPECT_EQ(f_open(&file, "ELF", FA_READ), FR_NO_FILE);
    EXPECT_EQ(f_open(&file, "", FA_READ), FR_NO_FILE);
    EXPECT_EQ(f_opendir(&dir, "HELLO.TXT"), FR_NO_FILE);
    EXPECT_EQ(f_opendir(&dir, "ELF/NOPE"), FR_NO_FILE);
    EXPECT_EQ(f_opendir(&dir, "NOPE/ZOV"), FR_NO_PATH);
    EXPECT_EQ(f_open(&file, nullptr, FA_READ), FR_INVALID_NAME);
    EXPECT_EQ(f_open(&file, "ELF/ZOV/RESET.ELF", FA_READ), FR_OK);
    // ".." of a directory below the root holds cluster 0: the root.
    const Listing up = list("elf/zov/../..");
    ASSERT_EQ(up.open, FR_OK);
    ASSERT_EQ(up.entries.size(), 3u);
    EXPECT_EQ(up.entries[0].name, "HELLO.TXT");
    const Listing elf = list("/elf/zov/..");
    ASSERT_EQ(elf.entries.size(), 4u);
    EXPECT_EQ(elf.entries[3].name, "ZOV");
}

// --- Reading ------------------------------------------------------------------------------

struct ReadVolume {
    FatType type;
    u8 sectors_per_cluster;
};

void PrintTo(const ReadVolume& p, std::ostream* os) {
    *os << static_cast<int>(p.type) << "/" << int{p.sectors_per_cluster};
}

class Reads : public Kit, public testing::WithParamInterface<ReadVolume> {};

TEST_P(Reads, DeliverTheFileInAnyPieces) {
    const ReadVolume& p = GetParam();
    Volume v(p.type, 0, p.sectors_per_cluster);
    const u32 cb = v.cluster_bytes();
    struct File {
        const char* stored;
        const char* path;
        std::vector<u8> data;
    };
    std::vector<File> files = {
        {"EMPTY      ", "EMPTY", {}},
        {"ONE        ", "ONE", support::random_bytes(1, 30)},
        {"S511       ", "S511", support::random_bytes(511, 31)},
        {"S512       ", "S512", support::random_bytes(512, 32)},
        {"S513       ", "S513", support::random_bytes(513, 33)},
        {"CLUSTER    ", "CLUSTER", support::random_bytes(cb, 34)},
        {"LONG       ", "LONG", support::random_bytes(20 * cb + 77, 35)},
    };
    for (const File& f : files) {
        v.add_file(0, f.stored, f.data);
    }
    // Clusters out of order; on FAT12 the entries of 341 and 342 straddle a FAT sector boundary.
    const std::vector<u8> frag = support::random_bytes(5 * cb - 3, 36);
    v.add_file(0, "FRAG       ", frag, {900, 342, 341, 500, 120});
    files.push_back({"", "FRAG", frag});
    insert(v);

    for (const File& f : files) {
        for (const u16 piece : {u16{512}, u16{1}, u16{100}, u16{700}, u16{4096}, u16{65535}}) {
            const Reading r = read_pieces(f.path, piece);
            ASSERT_EQ(r.open, FR_OK) << f.path;
            EXPECT_EQ(r.error, FR_OK) << f.path << " in pieces of " << piece;
            EXPECT_TRUE(r.bytes == f.data) << f.path << " in pieces of " << piece;
        }
    }
}

std::string read_volume_name(const testing::TestParamInfo<ReadVolume>& info) {
    static const char* const kTypes[] = {"Fat12", "Fat16", "Fat32"};
    return std::string(kTypes[static_cast<int>(info.param.type)]) + "Spc" +
           std::to_string(info.param.sectors_per_cluster);
}

INSTANTIATE_TEST_SUITE_P(Volumes, Reads,
                         testing::Values(ReadVolume{FatType::Fat12, 1},
                                         ReadVolume{FatType::Fat12, 8},
                                         ReadVolume{FatType::Fat16, 4},
                                         ReadVolume{FatType::Fat32, 1}),
                         read_volume_name);

TEST_F(Kit, WholeSectorsGoStraightIntoTheCallersBuffer) {
    Volume v(FatType::Fat16, 0, 4);
    const std::vector<u8> data = support::random_bytes(4 * 512 + 100, 40);
    const u8* e = v.add_file(0, "DATA       ", data);
    const u32 first = v.cluster_sector(load_le16(e + 26));
    insert(v);
    FIL file;
    ASSERT_EQ(f_open(&file, "DATA", FA_READ), FR_OK);
    std::vector<u8> buf(4096);
    u16 got = 0;

    // One sector at a sector boundary: one read of it, into the buffer itself.
    disk_spy.reads.clear();
    ASSERT_EQ(f_read(&file, buf.data(), 512, &got), FR_OK);
    ASSERT_EQ(got, 512);
    ASSERT_EQ(disk_spy.reads.size(), 1u) << "the first cluster is in the entry, not the FAT";
    EXPECT_EQ(disk_spy.reads[0].sector, first);
    EXPECT_EQ(disk_spy.reads[0].count, 1);
    EXPECT_EQ(disk_spy.reads[0].buffer, buf.data());

    // The rest of the cluster in one call: one read of three sectors.
    disk_spy.reads.clear();
    ASSERT_EQ(f_read(&file, buf.data(), 3 * 512, &got), FR_OK);
    ASSERT_EQ(disk_spy.reads.size(), 1u);
    EXPECT_EQ(disk_spy.reads[0].sector, first + 1);
    EXPECT_EQ(disk_spy.reads[0].count, 3);
    EXPECT_EQ(disk_spy.reads[0].buffer, buf.data());

    // The last 100 bytes are a part of a sector: the FAT sector for the next cluster (which
    // also shows the chain ending there), then the data, both through the window.
    disk_spy.reads.clear();
    ASSERT_EQ(f_read(&file, buf.data(), 512, &got), FR_OK);
    ASSERT_EQ(got, 100);
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 100, data.end() - 100));
    ASSERT_EQ(disk_spy.reads.size(), 2u);
    EXPECT_EQ(disk_spy.reads[0].sector, v.fat_sector(0));
    EXPECT_EQ(disk_spy.reads[1].sector, first + 4);
    EXPECT_EQ(disk_spy.reads[1].buffer, fs_.win);

    // At the end: nothing more, and nothing read.
    disk_spy.reads.clear();
    got = 5;
    EXPECT_EQ(f_read(&file, buf.data(), 512, &got), FR_OK);
    EXPECT_EQ(got, 0);
    EXPECT_TRUE(disk_spy.reads.empty());
}

// A file of ten one-sector clusters (5000 bytes) whose entry or chain a case damages.
struct FileCase {
    const char* name;
    void (*damage)(Volume& v, u8* entry, const std::vector<u32>& clusters,
                   sim::ios::SdConfig& config);
    size_t delivered; // bytes read before the failure
    size_t intact;    // of which the file's own, in order
    const char* why;
};

const FileCase kFileCases[] = {
    {"NoFirstCluster",
     [](Volume&, u8* e, const std::vector<u32>&, sim::ios::SdConfig&) { store_le16(e + 26, 0); }, 0,
     0, "a file of 5000 bytes has clusters"},
    {"FirstClusterBeyondTheVolume",
     [](Volume& v, u8* e, const std::vector<u32>&, sim::ios::SdConfig&) {
         store_le16(e + 26, static_cast<u16>(v.max_cluster() + 1));
     },
     0, 0, "no such cluster"},
    {"ChainShorterThanTheSize",
     [](Volume& v, u8*, const std::vector<u32>& c, sim::ios::SdConfig&) {
         v.set_fat(c[1], v.end_mark());
     },
     1024, 1024, "the chain ends after two clusters"},
    {"ChainLoops",
     [](Volume& v, u8*, const std::vector<u32>& c, sim::ios::SdConfig&) { v.set_fat(c[1], c[0]); },
     1536, 1024,
     "the chain goes round two clusters: seen when it comes back to its mark, the second"},
    {"ChainLoopsPastItsSize",
     [](Volume& v, u8*, const std::vector<u32>& c, sim::ios::SdConfig&) { v.set_fat(c[9], c[8]); },
     4608, 4608, "the file's last cluster by size does not end the chain"},
    {"ChainLongerThanTheSize",
     [](Volume& v, u8*, const std::vector<u32>& c, sim::ios::SdConfig&) {
         v.set_fat(c[9], v.alloc());
     },
     4608, 4608, "the file's last cluster by size does not end the chain"},
    {"SizeBeyondTheVolume",
     [](Volume&, u8* e, const std::vector<u32>&, sim::ios::SdConfig&) {
         store_le32(e + 28, 0xFFFFFFFF);
     },
     0, 0, "4 GiB do not fit into 8000 clusters of 512 bytes"},
    {"LinkToAFreeCluster",
     [](Volume& v, u8*, const std::vector<u32>& c, sim::ios::SdConfig&) { v.set_fat(c[0], 0); },
     512, 512, "a free cluster belongs to no chain"},
    {"LinkToABadCluster",
     [](Volume& v, u8*, const std::vector<u32>& c, sim::ios::SdConfig&) {
         v.set_fat(c[0], v.bad_mark());
     },
     512, 512, "a bad-cluster mark is no link"},
    {"UnreadableSector",
     [](Volume& v, u8*, const std::vector<u32>& c, sim::ios::SdConfig& config) {
         config.bad_sectors.insert(v.cluster_sector(c[1]));
     },
     512, 512, "the second cluster cannot be read"},
};

void PrintTo(const FileCase& c, std::ostream* os) {
    *os << c.name;
}

class DamagedFile : public Kit, public testing::WithParamInterface<FileCase> {};

TEST_P(DamagedFile, FailsAndRefusesLaterReads) {
    const FileCase& c = GetParam();
    Volume v(FatType::Fat16);
    const std::vector<u32> clusters = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
    const std::vector<u8> data = support::random_bytes(5000, 50);
    u8* e = v.add_file(0, "DAMAGED    ", data, clusters);
    sim::ios::SdConfig config;
    c.damage(v, e, clusters, config);
    insert(v, config);
    FIL file;
    ASSERT_EQ(f_open(&file, "DAMAGED", FA_READ), FR_OK) << "the entry itself is readable";
    std::vector<u8> got_bytes;
    FRESULT res = FR_OK;
    std::vector<u8> buf(512);
    for (int i = 0; i < 20 && res == FR_OK; ++i) {
        u16 got = 0;
        res = f_read(&file, buf.data(), 512, &got);
        if (res == FR_OK) {
            got_bytes.insert(got_bytes.end(), buf.begin(), buf.begin() + got);
        }
    }
    EXPECT_EQ(res, FR_READ_ERROR) << c.why;
    EXPECT_EQ(got_bytes.size(), c.delivered) << c.why;
    ASSERT_LE(c.intact, got_bytes.size());
    EXPECT_TRUE(std::equal(got_bytes.begin(), got_bytes.begin() + static_cast<long>(c.intact),
                           data.begin()));
    u16 got = 1;
    // After a read error the file refuses every read.
    EXPECT_EQ(f_read(&file, buf.data(), 512, &got), FR_READ_ERROR);
    EXPECT_EQ(got, 0);
}

INSTANTIATE_TEST_SUITE_P(Chains, DamagedFile, testing::ValuesIn(kFileCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Long names ---------------------------------------------------------------------------

// A name of n units: "N" and digits, then letters to the length.
std::u16string long_name_of(size_t n) {
    std::u16string name = u"N012";
    for (size_t i = name.size(); i < n; ++i) {
        name += static_cast<char16_t>(u'a' + i % 26);
    }
    return name.substr(0, n);
}

// UTF-8 of a name of ASCII, Latin-1, Greek, Cyrillic and beyond, as a path holds it.
std::string utf8(const std::u16string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        u32 cp = s[i];
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size()) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[++i] - 0xDC00);
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | cp >> 6);
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | cp >> 12);
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | cp >> 18);
            out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

struct LongFile {
    std::u16string long_name; // empty: none
    const char* short11;
    const char* listed;     // the short name as listed
    const char* other_case; // the long name in UTF-8, its letters in another case
};

// Names of every length class: one piece, exactly one and two whole pieces (no NUL, no
// padding), the longest, letters beyond ASCII, a character beyond the 16-bit plane (two units).
const LongFile kLongFiles[] = {
    {u"My Homebrew Game.elf", "MYHOME~1ELF", "MYHOME~1.ELF", "my HOMEBREW game.ELF"},
    {u"a", "A          ", "A", "A"}, // a writer may give a short name a long one of its own case
    {u"thirteen unit", "THIRTE~1   ", "THIRTE~1", "Thirteen Unit"},
    {u"twenty-six units of name.", "TWENTY~1   ", "TWENTY~1", "TWENTY-SIX UNITS OF NAME."},
    {long_name_of(255), "N012AB~1   ", "N012AB~1", ""},
    {u"Éçole Ñandú ÿ Ŀŀ Ő.txt", "OCOLEN~1TXT", "OCOLEN~1.TXT", "éÇOLE ñANDÚ Ÿ ŀĿ ő.TXT"},
    {u"Ωμέγα Привет Ёё ς.dol", "ZWMEGA~1DOL", "ZWMEGA~1.DOL", "ωΜΈΓΑ пРИВЕТ ёЁ Σ.DOL"},
    {u"snes9x \U0001F3AE.dol", "SNES9X~1DOL", "SNES9X~1.DOL", "SNES9X \U0001F3AE.DOL"},
    {u"", "PLAIN   TXT", "PLAIN.TXT", ""},
};

class LongNames : public Kit, public testing::WithParamInterface<FatType> {
  protected:
    // LONG DIR in the root (in a subdirectory of one-sector clusters, so that the sets cross
    // sectors and clusters), holding the files of kLongFiles.
    void SetUp() override {
        const u32 start = 63;
        Volume v(GetParam(), start);
        v.add_long_name(0, u"Long Dir", "LONGDI~1   ");
        const u32 dir = v.add_dir(0, "LONGDI~1   ");
        for (size_t i = 0; i < std::size(kLongFiles); ++i) {
            const LongFile& f = kLongFiles[i];
            if (!f.long_name.empty()) {
                v.add_long_name(dir, f.long_name, f.short11);
            }
            data_.push_back(
                support::random_bytes(100 + static_cast<u32>(i) * 300, 60 + static_cast<u32>(i)));
            v.add_file(dir, f.short11, data_.back());
        }
        for (u32 c = dir; c < v.bad_mark(); c = v.fat(c)) {
            dir_sectors_.push_back(start + v.cluster_sector(c));
        }
        insert(v);
    }

    std::vector<std::vector<u8>> data_;
    std::vector<u32> dir_sectors_; // card sectors of LONG DIR, one a cluster
};

// Every long name is listed beside its short name, at one read of each directory sector.
TEST_P(LongNames, AreListedBesideTheShortNames) {
    const Listing l = list("Long Dir");
    ASSERT_EQ(l.open, FR_OK);
    EXPECT_EQ(l.end, FR_OK);
    ASSERT_EQ(l.entries.size(), std::size(kLongFiles) + 2);
    for (size_t i = 0; i < std::size(kLongFiles); ++i) {
        const LongFile& f = kLongFiles[i];
        EXPECT_EQ(l.entries[i + 2].name, f.listed);
        EXPECT_EQ(l.entries[i + 2].size, data_[i].size());
        EXPECT_EQ(l.long_names[i + 2], f.long_name) << f.listed;
    }
    EXPECT_EQ(l.long_names[0], u"");
    // Each sector of the directory was read once: the sets that run over sectors and clusters
    // (it has more than two) were taken as they went by.
    EXPECT_GT(dir_sectors_.size(), 2u);
    for (const u32 sector : dir_sectors_) {
        EXPECT_EQ(std::count_if(disk_spy.reads.begin(), disk_spy.reads.end(),
                                [&](const DiskRead& r) { return r.sector == sector; }),
                  1)
            << "sector " << sector;
    }
    const Listing root = list("");
    ASSERT_EQ(root.entries.size(), 1u);
    EXPECT_EQ(root.long_names[0], u"Long Dir");
}

// Each file opens by its long name in its own case and in another, and by its short name.
TEST_P(LongNames, OpenTheirFilesInAnyCase) {
    for (size_t i = 0; i < std::size(kLongFiles); ++i) {
        const LongFile& f = kLongFiles[i];
        std::vector<std::string> paths = {std::string("LONGDI~1/") + f.listed};
        if (!f.long_name.empty()) {
            paths.push_back("Long Dir/" + utf8(f.long_name));
            paths.push_back("/LONG DIR/" + utf8(f.long_name));
        }
        if (f.other_case[0] != '\0') {
            paths.push_back(std::string("long dir/") + f.other_case);
        }
        for (const std::string& path : paths) {
            SCOPED_TRACE(path);
            const Reading r = read_pieces(path.c_str(), 512);
            ASSERT_EQ(r.open, FR_OK);
            EXPECT_EQ(r.error, FR_OK);
            EXPECT_TRUE(r.bytes == data_[i]);
            FILINFO info;
            ASSERT_EQ(f_stat(path.c_str(), &info), FR_OK);
            EXPECT_STREQ(info.fname, f.listed);
            EXPECT_EQ(std::u16string(info.lfname), f.long_name);
        }
    }
}

struct LongPathCase {
    std::string path;
    FRESULT stat;
    const char* why;
};

const LongPathCase kLongPathCases[] = {
    {"Long Dir/" + utf8(long_name_of(254)), FR_NO_FILE, "a name one unit short"},
    {"Long Dir/" + utf8(long_name_of(255)) + "x", FR_INVALID_NAME, "256 units"},
    {"Long Dir/" + utf8(long_name_of(254)) + "\U0001F3AE", FR_INVALID_NAME,
     "254 units and a character of two"},
    {"Long Dir/My Homebrew Game.elf/", FR_NO_PATH, "a file with a trailing '/'"},
    {"Long Dir/My Homebrew Game", FR_NO_FILE, "the name is whole or nothing"},
    {"Long Dir/My Homebrew Game.elf.", FR_NO_FILE, "a dot more"},
    {"Long Dir/thirteen unit ", FR_NO_FILE, "a space more"},
    {"Long Dir/a ", FR_OK, "the short name A, padded as stored"},
    {"Long Dir/ÉCOLE Ñandú ÿ Ŀŀ Ő.txt", FR_NO_FILE, "E is no É"},
    {"Long Dir/thirteen unit\xC3", FR_INVALID_NAME, "a truncated sequence"},
    {"Long Dir/thirteen*unit", FR_INVALID_NAME, "no name holds '*'"},
    {"Long Dir/./../Long Dir/a", FR_OK, "dot elements beside long names"},
    {"Long Dir/..", FR_OK, "the long-named directory's own '..'"},
    {"Long Dir/", FR_OK, "a long-named directory with a trailing '/'"},
};

TEST_F(Kit, LongPathElementsAtTheirLimits) {
    Volume v(FatType::Fat32);
    v.add_long_name(0, u"Long Dir", "LONGDI~1   ");
    const u32 dir = v.add_dir(0, "LONGDI~1   ");
    for (const LongFile& f : kLongFiles) {
        if (!f.long_name.empty()) {
            v.add_long_name(dir, f.long_name, f.short11);
        }
        v.add_file(dir, f.short11, support::random_bytes(10, 70));
    }
    insert(v);
    for (const LongPathCase& c : kLongPathCases) {
        FILINFO info;
        EXPECT_EQ(f_stat(c.path.c_str(), &info), c.stat) << c.why;
        if (c.stat != FR_OK) {
            EXPECT_FALSE(filinfo_has_entry(info)) << c.why;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Types, LongNames,
                         testing::Values(FatType::Fat12, FatType::Fat16, FatType::Fat32));

TEST(FatUpcase, FoldsEachScriptsSmallLettersToCapitals) {
    const std::pair<char16_t, char16_t> kPairs[] = {
        {u'a', u'A'},     {u'z', u'Z'}, {u'A', u'A'}, {u'@', u'@'},   {u'[', u'['},
        {u'`', u'`'},     {u'{', u'{'}, {u'~', u'~'}, {u'à', u'À'},   {u'þ', u'Þ'},
        {u'÷', u'÷'},     {u'×', u'×'}, {u'ÿ', u'Ÿ'}, {u'µ', u'Μ'},   {u'ß', u'ß'},
        {u'ā', u'Ā'},     {u'ı', u'I'}, {u'İ', u'İ'}, {u'ĳ', u'Ĳ'},   {u'ĸ', u'ĸ'},
        {u'ĺ', u'Ĺ'},     {u'ň', u'Ň'}, {u'ŉ', u'ŉ'}, {u'ŋ', u'Ŋ'},   {u'ŷ', u'Ŷ'},
        {u'ź', u'Ź'},     {u'ž', u'Ž'}, {u'ſ', u'S'}, {u'α', u'Α'},   {u'ω', u'Ω'},
        {u'ς', u'Σ'},     {u'ά', u'Ά'}, {u'ί', u'Ί'}, {u'ό', u'Ό'},   {u'ώ', u'Ώ'},
        {u'ϊ', u'Ϊ'},     {u'ΐ', u'ΐ'}, {u'ϐ', u'Β'}, {u'ϣ', u'Ϣ'},   {u'ϲ', u'Ϲ'},
        {u'ͻ', u'Ͻ'},     {u'а', u'А'}, {u'я', u'Я'}, {u'ё', u'Ё'},   {u'џ', u'Џ'},
        {u'ѡ', u'Ѡ'},     {u'ґ', u'Ґ'}, {u'ӂ', u'Ӂ'}, {u'ӏ', u'Ӏ'},   {u'ӑ', u'Ӑ'},
        {u'ԯ', u'Ԯ'},   {u'Ж', u'Ж'}, {u'ǆ', u'ǆ'}, {u'ａ', u'ａ'}, {0xD83C, 0xD83C},
        {0xDFAE, 0xDFAE},
    };
    for (const auto& [small, capital] : kPairs) {
        EXPECT_EQ(static_cast<u32>(fat_upcase(small)), static_cast<u32>(capital))
            << std::hex << static_cast<u32>(small);
    }
    for (u32 c = 0; c <= 0xFFFF; ++c) {
        const char16_t up = fat_upcase(static_cast<char16_t>(c));
        // A capital stays; nothing outside the scripts folded changes.
        ASSERT_EQ(fat_upcase(up), up) << std::hex << c;
        if (c >= 0x530 || (c >= 0x180 && c < 0x370)) {
            ASSERT_EQ(up, c) << std::hex << c;
        }
    }
}

// A subdirectory DIR of three one-sector clusters on FAT16: 14 fillers (short names only),
// then a set of three entries (slots 14 to 16, across the first cluster's end) before DAMAGE~1
// (slot 17), then a sound one-entry set before AFTERI~1.BIN; a case damages the first set.
struct SetCase {
    const char* name;
    void (*damage)(u8* const set[3], u8* short_entry, u8* filler);
    size_t fillers; // short entries listed before the damaged set's
    std::vector<std::pair<std::string, std::u16string>> after; // the entries listed after them
    const char* why;
};

const std::u16string kSetName = u"A damaged set of three pieces"; // 29 units
const std::pair<std::string, std::u16string> kAfter = {"AFTERI~1.BIN", u"After it.bin"};

// A long-name entry in the place of e, number ord, with the checksum of DAMAGE~1.TXT and
// units "orphan" (NUL-ended).
void make_orphan(u8* e, u8 ord, const u8* set_entry) {
    std::memset(e, 0, 32);
    e[0] = ord;
    e[11] = AM_VOL | AM_SYS | AM_HID | AM_RDO;
    e[13] = set_entry[13];
    const char16_t units[] = u"orphan";
    const u8 offsets[] = {1, 3, 5, 7, 9, 14, 16};
    for (size_t i = 0; i < std::size(offsets); ++i) {
        store_le16(e + offsets[i], units[i]);
    }
}

const SetCase kSetCases[] = {
    {"Intact",
     [](u8* const*, u8*, u8*) {},
     14,
     {{"DAMAGE~1.TXT", kSetName}, kAfter},
     "a set stored as the standard has it"},
    {"ShortNameChangedSince",
     [](u8* const*, u8* e, u8*) { e[7] = '2'; },
     14,
     {{"DAMAGE~2.TXT", u""}, kAfter},
     "the short entry was renamed by a writer without long names: the checksum is another's"},
    {"OneEntryOfAnotherChecksum",
     [](u8* const* set, u8*, u8*) { ++set[1][13]; },
     14,
     {{"DAMAGE~1.TXT", u""}, kAfter},
     "the middle entry belongs to another set"},
    {"GapInTheNumbers",
     [](u8* const* set, u8*, u8*) { set[1][0] = 1; },
     14,
     {{"DAMAGE~1.TXT", u""}, kAfter},
     "3, 1, 1: the piece numbered 2 is missing"},
    {"NumbersOutOfOrder",
     [](u8* const* set, u8*, u8*) {
         u8 t[32];
         std::memcpy(t, set[1], 32);
         std::memcpy(set[1], set[2], 32);
         std::memcpy(set[2], t, 32);
     },
     14,
     {{"DAMAGE~1.TXT", u""}, kAfter},
     "3, 1, 2"},
    {"FirstWithoutTheLastFlag",
     [](u8* const* set, u8*, u8*) { set[0][0] = 3; },
     14,
     {{"DAMAGE~1.TXT", u""}, kAfter},
     "a set begins with the entry flagged as its last piece"},
    {"FirstNumberedZero",
     [](u8* const* set, u8*, u8*) { set[0][0] = 0x40; },
     14,
     {{"DAMAGE~1.TXT", u""}, kAfter},
     "pieces are numbered from 1"},
    {"FirstNumbered21",
     [](u8* const* set, u8*, u8*) { set[0][0] = 0x40 | 21; },
     14,
     {{"DAMAGE~1.TXT", u""}, kAfter},
     "20 pieces hold the longest name"},
    {"DeletedEntryWithin",
     [](u8* const* set, u8*, u8*) { set[1][0] = 0xE5; },
     14,
     {{"DAMAGE~1.TXT", u""}, kAfter},
     "a deleted entry breaks the set"},
    {"LabelWithin",
     [](u8* const* set, u8*, u8*) {
         std::memcpy(set[1], "LABEL      ", 11);
         set[1][11] = AM_VOL;
     },
     14,
     {{"DAMAGE~1.TXT", u""}, kAfter},
     "a volume label breaks the set"},
    {"TypeNotZero",
     [](u8* const* set, u8*, u8*) { set[1][12] = 1; },
     14,
     {{"DAMAGE~1.TXT", u""}, kAfter},
     "a long-name entry of another kind"},
    {"ClusterNotZero",
     [](u8* const* set, u8*, u8*) { set[2][26] = 5; },
     14,
     {{"DAMAGE~1.TXT", u""}, kAfter},
     "a long-name entry has no cluster"},
    {"NameEndsBeforeTheLastPiece",
     [](u8* const* set, u8*, u8*) { store_le16(set[1] + 1, 0); },
     14,
     {{"DAMAGE~1.TXT", u""}, kAfter},
     "a NUL in a piece before the last"},
    {"CharacterNoNameHolds",
     [](u8* const* set, u8*, u8*) { store_le16(set[2] + 3, '/'); },
     14,
     {{"DAMAGE~1.TXT", u""}, kAfter},
     "a '/' would make the name no path element"},
    {"OrphanBeforeTheSet",
     [](u8* const* set, u8*, u8* filler) { make_orphan(filler, 0x41, set[0]); },
     13,
     {{"DAMAGE~1.TXT", kSetName}, kAfter},
     "a set of one entry that no short entry follows names nothing; the set after it stands"},
    {"OrphanInPlaceOfTheShortEntry",
     [](u8* const* set, u8* e, u8*) { make_orphan(e, 0x41, set[0]); },
     14,
     {kAfter},
     "neither the set nor the entry after it ends at a short entry; the next set stands"},
    {"ShortEntryAfterPiece2",
     [](u8* const* set, u8*, u8*) {
         std::memcpy(set[2], "STRAY   TXT", 11);
         set[2][11] = AM_ARC;
     },
     14,
     {{"STRAY.TXT", u""}, {"DAMAGE~1.TXT", u""}, kAfter},
     "a set that stops at piece 2 names nothing"},
};

void PrintTo(const SetCase& c, std::ostream* os) {
    *os << c.name;
}

class DamagedSet : public Kit, public testing::WithParamInterface<SetCase> {};

TEST_P(DamagedSet, LeavesTheShortNameStanding) {
    const SetCase& c = GetParam();
    Volume v(FatType::Fat16);
    const std::vector<u32> clusters = {v.alloc(), v.alloc(), v.alloc()};
    v.chain(clusters);
    v.add_entry(0, "DIR        ", AM_DIR, clusters[0], 0);
    u8* filler = nullptr;
    for (int i = 0; i < 14; ++i) {
        const std::string name = "F" + std::to_string(10 + i) + "     TXT";
        filler = v.add_entry(clusters[0], name.c_str(), AM_ARC, 0, 0);
    }
    const std::vector<u8*> set = v.add_long_name(clusters[0], kSetName, "DAMAGE~1TXT");
    u8* e = v.add_file(clusters[0], "DAMAGE~1TXT", support::random_bytes(700, 80));
    v.add_long_name(clusters[0], u"After it.bin", "AFTERI~1BIN");
    v.add_file(clusters[0], "AFTERI~1BIN", support::random_bytes(300, 81));
    ASSERT_EQ(set.size(), 3u);
    ASSERT_EQ(set[2] - set[0], 64) << "the set is in one cluster's end and the next one's start";
    c.damage(set.data(), e, filler);
    insert(v);

    const Listing l = list("DIR");
    EXPECT_EQ(l.end, FR_OK) << c.why;
    ASSERT_EQ(l.entries.size(), c.fillers + c.after.size()) << c.why;
    for (size_t i = 0; i < c.fillers; ++i) {
        EXPECT_EQ(l.long_names[i], u"");
    }
    for (size_t i = 0; i < c.after.size(); ++i) {
        EXPECT_EQ(l.entries[c.fillers + i].name, c.after[i].first) << c.why;
        EXPECT_EQ(l.long_names[c.fillers + i], c.after[i].second) << c.why;
    }
    // Lookups agree with the listing, by either name.
    FILINFO info;
    const bool named =
        std::count(c.after.begin(), c.after.end(),
                   std::pair<std::string, std::u16string>("DAMAGE~1.TXT", kSetName)) != 0;
    EXPECT_EQ(f_stat("DIR/a damaged set of three pieces", &info), named ? FR_OK : FR_NO_FILE)
        << c.why;
    EXPECT_EQ(f_stat("dir/after it.bin", &info), FR_OK);
    EXPECT_EQ(read_pieces("DIR/AFTERI~1.BIN", 512).bytes, support::random_bytes(300, 81));
    // The kit wrote nothing.
    std::ifstream in(card_->path(), std::ios::binary);
    const std::vector<u8> image{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};
    EXPECT_TRUE(image == v.card());
}

INSTANTIATE_TEST_SUITE_P(Sets, DamagedSet, testing::ValuesIn(kSetCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A set in the last slots of a directory that ends there, a subdirectory's chain or the root
// region of FAT12/16: the listing ends with the entries before it, without a failure.
TEST_F(Kit, SetRunningOffTheDirectorysEndNamesNothing) {
    for (const FatType type : {FatType::Fat12, FatType::Fat32}) {
        Volume v(type);
        const u32 dir = type == FatType::Fat12 ? 0 : v.add_dir(0, "DIR        ");
        // FAT12 root region: 64 entries; FAT32 subdirectory: one cluster of 16.
        const int slots = type == FatType::Fat12 ? 64 : 16;
        const int before = slots - 3 - (dir != 0 ? 2 : 0);
        for (int i = 0; i < before; ++i) {
            const std::string name = "F" + std::to_string(10 + i) + "     TXT";
            v.add_entry(dir, name.c_str(), AM_ARC, 0, 0);
        }
        v.add_long_name(dir, kSetName, "DAMAGE~1TXT");
        insert(v);
        const Listing l = list(dir == 0 ? "" : "DIR");
        EXPECT_EQ(l.end, FR_OK);
        EXPECT_EQ(l.after, FR_OK);
        EXPECT_EQ(l.entries.size(), static_cast<size_t>(slots - 3));
        EXPECT_EQ(l.entries.back().name, "F" + std::to_string(10 + before - 1) + ".TXT");
    }
}

// FAT32 entries keep their top four bits for other uses: a card whose FAT carries them set
// reads every chain, directory and file, as it would with them clear.
TEST_F(Kit, Fat32EntriesAreReadWithoutTheirReservedBits) {
    Volume v(FatType::Fat32);
    const u32 sub = v.add_dir(0, "SUB        ");
    std::vector<std::vector<u8>> data;
    // Files of several clusters, between the clusters of a directory they make grow.
    for (int i = 0; i < 40; ++i) {
        const std::string name = "FILE" + std::to_string(1000 + i) + "BIN";
        data.push_back(support::random_bytes(600 * static_cast<u32>(i % 5) + 1, 90 + i));
        v.add_file(sub, name.c_str(), data.back());
    }
    // Every entry in use, links and ends of chains, in both copies, gets top bits of its own.
    u32 marked = 0;
    for (u32 c = 2; c <= v.max_cluster(); ++c) {
        if (v.fat(c) == 0) {
            continue;
        }
        for (u32 copy = 0; copy < 2; ++copy) {
            u8* top = v.sector(v.fat_sector(copy)) + c * 4 + 3;
            *top = static_cast<u8>(*top | (c % 15 + 1) << 4);
        }
        ++marked;
    }
    ASSERT_GT(marked, 80u);
    insert(v);
    const Listing l = list("SUB");
    EXPECT_EQ(l.end, FR_OK);
    ASSERT_EQ(l.entries.size(), 42u);
    for (int i = 0; i < 40; ++i) {
        const std::string path = "SUB/FILE" + std::to_string(1000 + i) + ".BIN";
        const Reading r = read_pieces(path.c_str(), 512);
        EXPECT_EQ(r.error, FR_OK) << path;
        EXPECT_TRUE(r.bytes == data[static_cast<size_t>(i)]) << path;
    }
}

} // namespace
} // namespace fat_test
