// The FAT kit on exFAT cards that mkfs.exfat made and exfat-fuse filled (make_exfat_cards.sh, at
// build time): every listing, size, time and byte against what the mounted file system showed,
// names through the volume's up-case table, the sectors each operation costs, and damaged copies
// of the cards, refused or read as far as they are sound, never outside the card and never
// changed. Where the cards could not be made (no root, no /dev/fuse) every test reports itself
// skipped to ctest (status 77) with the reason.
#include "fat/fat.h"

#include "storage/sdio.h"

#include "disk_spy.h"
#include "kit_calls.h"
#include "platform/memory.h"
#include "tests/fat/fuzz/walk.h"
#include "tests/support/card_machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fat_test {
namespace {

namespace fs = std::filesystem;

const std::string kCards = EXFAT_CARDS;

// Ends the test with ctest's skip status when the build could not make the cards.
void need_cards() {
    std::ifstream skipped(kCards + "/SKIPPED");
    if (skipped) {
        std::string reason;
        std::getline(skipped, reason);
        std::printf("SKIPPED: no exFAT cards: %s\n", reason.c_str());
        std::fflush(stdout);
        std::_Exit(77);
    }
}

u64 load_le64(const u8* p) {
    return u64{load_le32(p)} | u64{load_le32(p + 4)} << 32;
}

// The first bytes of a file (all of it when it is shorter).
std::vector<u8> file_bytes(const std::string& path, size_t most = SIZE_MAX) {
    std::ifstream in(path, std::ios::binary);
    std::error_code ec;
    std::vector<u8> bytes(std::min<size_t>(most, fs::file_size(path, ec)));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// The UTF-8 form of n UTF-16 units stored little-endian at p (ASCII only).
std::string utf8_units(const u8* p, u32 n) {
    std::string out;
    for (u32 i = 0; i < n; ++i) {
        out += static_cast<char>(load_le16(p + 2 * i));
    }
    return out;
}

// What a listing shows of an entry.
struct Shown {
    bool dir;
    u32 size; // files only
    u16 date;
    u16 time;
    bool operator==(const Shown&) const = default;
};

void PrintTo(const Shown& s, std::ostream* os) {
    *os << (s.dir ? "dir" : "file") << " size " << s.size << " date 0x" << std::hex << s.date
        << " time 0x" << s.time;
}

// The FAT fields of a host time, in UTC as the cards were written: date, and time to 2 seconds.
std::pair<u16, u16> fat_time(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    return {static_cast<u16>((tm.tm_year - 80) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday),
            static_cast<u16>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2)};
}

// Everything under the copy of a card's tree, by path from its root.
std::map<std::string, Shown> tree_of(const std::string& root) {
    std::map<std::string, Shown> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        struct stat st {};
        EXPECT_EQ(lstat(e.path().c_str(), &st), 0);
        const auto [date, time] = fat_time(st.st_mtime);
        const bool dir = e.is_directory();
        out[fs::relative(e.path(), root).string()] = {dir, dir ? 0 : static_cast<u32>(st.st_size),
                                                      date, time};
    }
    return out;
}

// What listing a directory gave: its results and its entries, by name.
struct Listing : ListResults {
    std::vector<std::pair<std::string, FILINFO>> entries;
};

Listing list(const std::string& path) {
    Listing l;
    static_cast<ListResults&>(l) = list_entries(path, [&](const FILINFO& info) {
        EXPECT_EQ(info.fname[0], '\0') << "exFAT entries have no short name";
        l.entries.emplace_back(fat_fuzz::utf8_of(info.lfname), info);
    });
    return l;
}

// Lists path and everything below it into out, by path from the root.
void walk(const std::string& path, std::map<std::string, Shown>& out) {
    const Listing l = list(path);
    EXPECT_EQ(l.open, FR_OK) << path;
    EXPECT_EQ(l.end, FR_OK) << path;
    for (const auto& [name, info] : l.entries) {
        const std::string child = path.empty() ? name : path + "/" + name;
        const bool dir = (info.fattrib & AM_DIR) != 0;
        out[child] = {dir, dir ? 0 : info.fsize, info.fdate, info.ftime};
        if (dir) {
            walk(child, out);
        }
    }
}

// A card image as bytes, with the exFAT layout its boot sector gives, to damage at will.
struct Image {
    std::vector<u8> bytes;
    u32 base = 0; // the volume's first sector

    explicit Image(const std::string& card) : bytes(file_bytes(kCards + "/" + card)) {}

    u8* sector(u32 n) { return bytes.data() + size_t{base + n} * 512; }
    u32 heap() { return load_le32(sector(0) + 88); }
    u32 count() { return load_le32(sector(0) + 92); }
    u32 shift() { return sector(0)[109]; }
    u32 cluster_bytes() { return 512u << shift(); }
    u8* cluster(u32 c) { return sector(heap() + ((c - 2) << shift())); }
    u8* fat(u32 c) { return sector(load_le32(sector(0) + 80)) + c * 4; }

    // The boot checksum of the main boot region, written again after a change.
    void fix_boot() {
        u32 sum = 0;
        for (u32 i = 0; i < 11 * 512; ++i) {
            if (i != 106 && i != 107 && i != 112) {
                sum = ((sum & 1) != 0 ? 0x80000000u : 0) + (sum >> 1) + sector(0)[i];
            }
        }
        for (u32 i = 0; i < 512; i += 4) {
            store_le32(sector(11) + i, sum);
        }
    }

    // The entries of the set named name (unique on the cards), found through the directories
    // from the root; and its File entry, the set's entries one after the other from it.
    std::vector<u8*> set_entries(const std::u16string& name) {
        std::vector<u32> root{load_le32(sector(0) + 96)};
        while (load_le32(fat(root.back())) != 0xFFFFFFFF) {
            root.push_back(load_le32(fat(root.back())));
        }
        std::vector<u8*> found;
        find(entries_of(root), name, found);
        EXPECT_FALSE(found.empty()) << "no entry set of that name";
        return found;
    }
    u8* set(const std::u16string& name) {
        const std::vector<u8*> e = set_entries(name);
        for (size_t i = 1; i < e.size(); ++i) {
            EXPECT_EQ(e[i], e[0] + 32 * i) << "a set whose entries follow one another";
        }
        return e.empty() ? nullptr : e[0];
    }
    void find(const std::vector<u8*>& dir, const std::u16string& name, std::vector<u8*>& found) {
        for (size_t i = 0; i < dir.size() && found.empty() && dir[i][0] != 0; ++i) {
            const u8* e = dir[i];
            if (e[0] != 0x85 || i + e[1] >= dir.size()) {
                continue;
            }
            const std::vector<u8*> set(dir.begin() + static_cast<std::ptrdiff_t>(i),
                                       dir.begin() + static_cast<std::ptrdiff_t>(i + 1 + e[1]));
            const u8* s = set[1];
            std::u16string n;
            for (size_t k = 2; k < set.size(); ++k) {
                for (u32 j = 0; j < 15 && n.size() < s[3]; ++j) {
                    n += static_cast<char16_t>(load_le16(set[k] + 2 + 2 * j));
                }
            }
            if (n == name) {
                found = set;
                return;
            }
            if ((e[4] & 0x10) != 0) {
                find(entries(load_le32(s + 20), load_le64(s + 24), (s[1] & 2) != 0), name, found);
            }
            i += e[1];
        }
    }

    // The set checksum of the set of entries e (the File entry first), written again after a
    // change; or of the set whose entries follow one another from e.
    static void fix_set(const std::vector<u8*>& e) {
        u16 sum = 0;
        for (u32 i = 0; i < e.size() * 32; ++i) {
            if (i != 2 && i != 3) {
                sum = static_cast<u16>(((sum & 1) != 0 ? 0x8000 : 0) + (sum >> 1) +
                                       e[i / 32][i % 32]);
            }
        }
        store_le16(e[0] + 2, sum);
    }
    static void fix_set(u8* e) {
        std::vector<u8*> set;
        for (u32 i = 0; i <= e[1]; ++i) {
            set.push_back(e + 32 * i);
        }
        fix_set(set);
    }

    // The clusters of data of size bytes from first, contiguous or in the FAT's chain.
    std::vector<u32> chain(u32 first, u64 size, bool nofat) {
        std::vector<u32> out{first};
        while (out.size() < (size + cluster_bytes() - 1) / cluster_bytes()) {
            out.push_back(nofat ? out.back() + 1 : load_le32(fat(out.back())));
        }
        return out;
    }
    // The entries of a directory, in order.
    std::vector<u8*> entries(u32 first, u64 size, bool nofat) {
        return entries_of(chain(first, size, nofat));
    }
    std::vector<u8*> entries_of(const std::vector<u32>& clusters) {
        std::vector<u8*> out;
        for (const u32 c : clusters) {
            for (u32 i = 0; i < cluster_bytes(); i += 32) {
                out.push_back(cluster(c) + i);
            }
        }
        return out;
    }

    // The up-case table's entry in the root directory, and the unit that holds the upper case
    // of code point cp (which the table lists one by one).
    u8* upcase_entry() {
        u8* e = cluster(load_le32(sector(0) + 96));
        while (e[0] != 0x82) {
            e += 32;
        }
        return e;
    }
    u8* upcase_unit(u32 cp) {
        u8* u = cluster(load_le32(upcase_entry() + 20));
        for (u32 at = 0;; u += 2) {
            if (load_le16(u) == 0xFFFF) {
                u += 2;
                at += load_le16(u);
            } else if (at++ == cp) {
                return u;
            }
        }
    }
    void fix_upcase() {
        u8* e = upcase_entry();
        const u8* t = cluster(load_le32(e + 20));
        u32 sum = 0;
        for (u32 i = 0; i < load_le32(e + 24); ++i) {
            sum = ((sum & 1) != 0 ? 0x80000000u : 0) + (sum >> 1) + t[i];
        }
        store_le32(e + 4, sum);
    }
};

// The Stream Extension entry of the set named name.
u8* stream_of(Image& v, const char16_t* name) {
    return v.set_entries(name).at(1);
}

// A card in the SD slot of a fresh simulated console, from an image file, with the kit's work
// area registered; the disk spy starts afresh.
class Slot {
  public:
    explicit Slot(const std::string& image) {
        sd_test_reset();
        fat_test_reset();
        sim::ios::SdConfig sd;
        sd.image = image;
        machine_ = std::make_unique<support::CardMachine>(sd);
        f_mount(0, &fs_);
        disk_spy = {};
    }

  private:
    std::unique_ptr<support::CardMachine> machine_;
    FATFS fs_;
};

// A damaged copy of a card in a file of the test's own, removed at the end; checked unchanged.
class DamagedCard {
  public:
    explicit DamagedCard(const Image& image) : bytes_(image.bytes) {
        const auto* test = testing::UnitTest::GetInstance()->current_test_info();
        path_ = testing::TempDir() + "exfat-" + std::to_string(getpid()) + "-" + test->name();
        std::replace(path_.begin() + static_cast<std::ptrdiff_t>(testing::TempDir().size()),
                     path_.end(), '/', '_');
        std::ofstream out(path_, std::ios::binary);
        for (size_t at = 0; at < bytes_.size(); at += 512) {
            const u8* s = bytes_.data() + at;
            if (std::any_of(s, s + 512, [](u8 b) { return b != 0; })) {
                out.seekp(static_cast<std::streamoff>(at));
                out.write(reinterpret_cast<const char*>(s), 512);
            }
        }
        out.close();
        fs::resize_file(path_, bytes_.size());
        slot_ = std::make_unique<Slot>(path_);
    }
    ~DamagedCard() {
        slot_.reset();
        EXPECT_TRUE(file_bytes(path_) == bytes_) << "the card image changed";
        for (const DiskRead& r : disk_spy.reads) {
            EXPECT_LE((u64{r.sector} + r.count) * 512, bytes_.size()) << "a read outside the card";
        }
        std::error_code ec;
        fs::remove(path_, ec);
    }

  private:
    std::vector<u8> bytes_;
    std::string path_;
    std::unique_ptr<Slot> slot_;
};

class Exfat : public testing::Test {
  protected:
    void SetUp() override { need_cards(); }
};

// --- Against exfat-fuse ----------------------------------------------------------------------

struct CardCase {
    const char* image;
    const char* tree;
};

class AgainstTheMountedVolume : public testing::TestWithParam<CardCase> {
  protected:
    void SetUp() override { need_cards(); }
};

TEST_P(AgainstTheMountedVolume, EveryNameSizeTimeAndByteAgrees) {
    Slot slot(kCards + "/" + GetParam().image);
    const std::string tree = kCards + "/" + GetParam().tree;
    std::map<std::string, Shown> kit;
    walk("", kit);
    const std::map<std::string, Shown> mounted = tree_of(tree);
    EXPECT_EQ(kit, mounted);
    for (const auto& [path, shown] : mounted) {
        if (shown.dir) {
            continue;
        }
        const std::vector<u8> expected = file_bytes(tree + "/" + path);
        // Whole sectors straight into the buffer, and odd pieces through the window (a file of
        // a sector or less takes the same way in both). Each read looks the path up: the 1,000
        // files of many/ are read once, in a piece of their size, and not looked up again.
        const bool many = path.rfind("many/", 0) == 0;
        for (const u16 piece : {u16{512}, u16{700}}) {
            if (piece == 700 && (many || expected.size() <= 512)) {
                continue;
            }
            const Reading r = read_pieces(path, piece);
            ASSERT_EQ(r.open, FR_OK) << path;
            EXPECT_EQ(r.error, FR_OK) << path;
            EXPECT_TRUE(r.bytes == expected) << path << " in pieces of " << piece;
        }
        if (many) {
            continue;
        }
        FILINFO info;
        ASSERT_EQ(f_stat(path.c_str(), &info), FR_OK) << path;
        EXPECT_EQ(fat_fuzz::utf8_of(info.lfname), fs::path(path).filename().string());
        EXPECT_EQ(info.fsize, expected.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Cards, AgainstTheMountedVolume,
                         testing::Values(CardCase{"small.img", "small.tree"},
                                         CardCase{"large.img", "large.tree"},
                                         CardCase{"partitioned.img", "small.tree"}),
                         [](const auto& info) {
                             std::string name = info.param.image;
                             name[0] = static_cast<char>(std::toupper(name[0]));
                             return name.substr(0, name.find('.'));
                         });

TEST_F(Exfat, TheCardsHoldTheCasesTheyAreMadeFor) {
    Image small("small.img");
    EXPECT_EQ(small.cluster_bytes(), 512u);
    EXPECT_EQ(file_bytes(kCards + "/large.img", 512)[109], 25 - 9) << "32 MiB clusters";
    // Fragmented: a FAT chain (no NoFatChain flag) that does not go on cluster by cluster.
    for (const char16_t* name : {u"grown.bin", u"hole.bin", u"files"}) {
        const u8* s = stream_of(small, name);
        EXPECT_EQ(s[1] & 2, 0) << "a FAT chain";
        const u32 first = load_le32(s + 20);
        const u32 clusters = static_cast<u32>((load_le64(s + 24) + 511) / 512);
        bool jumps = false;
        for (u32 c = first, i = 1; i < clusters; ++i) {
            const u32 next = load_le32(small.fat(c));
            jumps = jumps || next != c + 1;
            c = next;
        }
        EXPECT_TRUE(jumps) << "fragmented";
    }
    // Contiguous: the NoFatChain flag.
    EXPECT_NE(stream_of(small, u"My Homebrew Game.elf")[1] & 2, 0);
}

// --- Names ---------------------------------------------------------------------------------

TEST_F(Exfat, PathsTakeAnyCaseThroughTheUpcaseTable) {
    Slot slot(kCards + "/small.img");
    const std::vector<u8> game = file_bytes(kCards + "/small.tree/elf/My Homebrew Game.elf");
    const std::vector<u8> latin = file_bytes(kCards + "/small.tree/Déjà vu/Ça va.TXT");
    EXPECT_TRUE(read_pieces("/ELF/my homebrew GAME.ELF", 512).bytes == game);
    EXPECT_TRUE(read_pieces("DÉJÀ VU/ça VA.txt", 512).bytes == latin) << "Latin-1 letters up-cased";
    EXPECT_TRUE(read_pieces("déjà vu/./ÇA VA.TXT", 700).bytes == latin);
    FILINFO info;
    ASSERT_EQ(f_stat("ünïcödé CAFÉ.TXT", &info), FR_OK);
    EXPECT_EQ(fat_fuzz::utf8_of(info.lfname), "Ünïcödé café.txt") << "the name as stored";
    // Not the same name in any case.
    EXPECT_EQ(f_stat("Deja vu", &info), FR_NO_FILE);
    EXPECT_EQ(f_stat("elf/My Homebrew Game.el", &info), FR_NO_FILE);
    EXPECT_EQ(f_stat("elf/My Homebrew Game.elf2", &info), FR_NO_FILE);
    const std::string long_name = "A long name of 255 characters " + std::string(225, '0');
    ASSERT_EQ(f_stat(long_name.c_str(), &info), FR_OK);
    EXPECT_EQ(fat_fuzz::utf8_of(info.lfname), long_name);
    EXPECT_EQ(f_stat((long_name + "0").c_str(), &info), FR_INVALID_NAME) << "256 units";
}

struct PathCase {
    const char* path;
    FRESULT stat;
    const char* name; // the entry f_stat gives
};

const PathCase kPaths[] = {
    {"a/b/c/deep.bin", FR_OK, "deep.bin"},
    {"/a/b/c/deep.bin", FR_OK, "deep.bin"},
    {"a/b/c/", FR_OK, "c"},
    {"a/b/c/deep.bin/", FR_NO_PATH, ""}, // a trailing '/' names a directory
    {"a/b/missing/deep.bin", FR_NO_PATH, ""},
    {"a/b/c/missing", FR_NO_FILE, ""},
    {"a/b/../b/c/deep.bin", FR_OK, "deep.bin"}, // ".." undoes the element before it
    {"a/b/c/..", FR_OK, "b"},
    {"a/..", FR_INVALID_NAME, ""}, // the root, which has no entry
    {"..", FR_NO_FILE, ""},        // nothing above the root
    {"a/../../a", FR_NO_PATH, ""},
    {"a//b", FR_INVALID_NAME, ""},
    {"a/b\xC3", FR_INVALID_NAME, ""}, // not UTF-8
    {"a/b?", FR_INVALID_NAME, ""},    // a character no name holds
    {"a/b\x01", FR_INVALID_NAME, ""},
    {"", FR_INVALID_NAME, ""},
};

class Paths : public testing::TestWithParam<PathCase> {
  protected:
    void SetUp() override { need_cards(); }
};

TEST_P(Paths, FindTheirEntry) {
    Slot slot(kCards + "/small.img");
    FILINFO info;
    EXPECT_EQ(f_stat(GetParam().path, &info), GetParam().stat) << GetParam().path;
    if (GetParam().stat == FR_OK) {
        EXPECT_EQ(fat_fuzz::utf8_of(info.lfname), GetParam().name);
    }
}

INSTANTIATE_TEST_SUITE_P(Lookup, Paths, testing::ValuesIn(kPaths));

TEST_F(Exfat, OpenTakesFilesAndOpendirDirectories) {
    Slot slot(kCards + "/small.img");
    FIL file;
    FATDIR dir;
    EXPECT_EQ(f_open(&file, "elf", FA_READ), FR_NO_FILE);
    EXPECT_EQ(f_open(&file, "", FA_READ), FR_NO_FILE);
    EXPECT_EQ(f_opendir(&dir, "elf/snes9x_gx_emulator.dol"), FR_NO_FILE);
    ASSERT_EQ(f_open(&file, "sizes/0.bin", FA_READ), FR_OK);
    u8 buf[16];
    u16 got = 1;
    EXPECT_EQ(f_read(&file, buf, sizeof buf, &got), FR_OK);
    EXPECT_EQ(got, 0) << "an empty file";
    ASSERT_EQ(f_open(&file, "sizes/1.bin", 0), FR_OK);
    EXPECT_EQ(f_read(&file, buf, sizeof buf, &got), FR_NOT_OPENED);
    EXPECT_EQ(f_close(&file), FR_OK);
    EXPECT_EQ(f_read(&file, buf, sizeof buf, &got), FR_INVALID_OBJECT);
}

// --- Cost ----------------------------------------------------------------------------------

// The FAT sectors that hold the entries of clusters.
u64 fat_sectors_of(Image& v, const std::vector<u32>& clusters) {
    std::set<const u8*> sectors;
    for (const u32 c : clusters) {
        sectors.insert(v.sector(0) + (v.fat(c) - v.sector(0)) / 512 * 512);
    }
    return sectors.size();
}

// Sectors read since the spy was last cleared, each once, and how many.
u64 distinct_sectors() {
    std::set<u32> seen;
    for (const DiskRead& r : disk_spy.reads) {
        for (u32 i = 0; i < r.count; ++i) {
            EXPECT_TRUE(seen.insert(r.sector + i).second) << "sector " << r.sector + i << " again";
        }
    }
    return seen.size();
}

TEST_F(Exfat, MountReadsTheBootRegionTheRootsFirstSectorAndTheUpcaseTableOnce) {
    Slot slot(kCards + "/small.img");
    FATDIR dir;
    ASSERT_EQ(f_opendir(&dir, ""), FR_OK);
    // Sectors 0-11, the root's first sector, the FAT sector of the table's chain, and the
    // table's 5836 bytes.
    EXPECT_EQ(distinct_sectors(), 12u + 1 + 1 + 12);
}

TEST_F(Exfat, ReadingCostsEachSectorOnceAndTheFatOnlyForAChain) {
    Slot slot(kCards + "/small.img");
    FATDIR dir;
    ASSERT_EQ(f_opendir(&dir, ""), FR_OK);
    Image image("small.img");
    for (const auto& [path, name] :
         {std::pair{"elf/My Homebrew Game.elf", u"My Homebrew Game.elf"},
          std::pair{"frag/hole.bin", u"hole.bin"}, std::pair{"frag/grown.bin", u"grown.bin"}}) {
        const u8* s = stream_of(image, name);
        const u64 fat_sectors =
            (s[1] & 2) != 0
                ? 0
                : fat_sectors_of(image, image.chain(load_le32(s + 20), load_le64(s + 24), false));
        FIL file;
        ASSERT_EQ(f_open(&file, path, FA_READ), FR_OK);
        disk_spy = {};
        std::vector<u8> buf(512);
        for (u16 got = 1; got != 0;) {
            ASSERT_EQ(f_read(&file, buf.data(), 512, &got), FR_OK);
        }
        // The data sectors, and for a chain the FAT sectors that hold it.
        EXPECT_EQ(distinct_sectors(), (file.fsize + 511) / 512 + fat_sectors) << path;
    }
}

TEST_F(Exfat, LookupsReadOfTheUpcaseTableOnlyWhatTheirNamesNeed) {
    Slot slot(kCards + "/small.img");
    FATDIR dir;
    ASSERT_EQ(f_opendir(&dir, ""), FR_OK);
    Image image("small.img");
    const u8* e = image.upcase_entry();
    std::set<u32> table;
    for (const u32 c : image.chain(load_le32(e + 20), load_le64(e + 24), false)) {
        table.insert(image.heap() + (c - 2));
    }
    const auto table_reads = [&] {
        u32 n = 0;
        for (const DiskRead& r : disk_spy.reads) {
            n += static_cast<u32>(table.count(r.sector));
        }
        return n;
    };
    // ASCII names: the table maps a-z as ASCII does, which the mount saw.
    FILINFO info;
    disk_spy = {};
    ASSERT_EQ(f_stat("ELF/snes9x_GX_emulator.dol", &info), FR_OK);
    EXPECT_EQ(table_reads(), 0u);
    // Latin-1 names: the table's first sector holds their code points. A name as stored needs
    // the table for the path's element only; in another case, for the entry's name too.
    disk_spy = {};
    ASSERT_EQ(f_stat("Déjà vu", &info), FR_OK);
    EXPECT_EQ(table_reads(), 1u);
    disk_spy = {};
    ASSERT_EQ(f_stat("DÉJÀ VU", &info), FR_OK);
    EXPECT_EQ(table_reads(), 2u);
}

TEST_F(Exfat, ListingReadsEachDirectorySectorOnce) {
    Slot slot(kCards + "/small.img");
    FATDIR dir;
    ASSERT_EQ(f_opendir(&dir, "many"), FR_OK);
    disk_spy = {};
    u32 listed = 0;
    FILINFO info;
    while (f_readdir(&dir, &info) == FR_OK && filinfo_has_entry(info)) {
        ++listed;
    }
    EXPECT_EQ(listed, 1000u);
    // 3,000 entries (File, Stream Extension, one File Name each) in 188 sectors, which the
    // directory's size ends, and the FAT sectors of the links followed: all but the last
    // cluster's.
    Image image("small.img");
    const u8* s = stream_of(image, u"many");
    std::vector<u32> chain = image.chain(load_le32(s + 20), load_le64(s + 24), (s[1] & 2) != 0);
    chain.pop_back();
    EXPECT_EQ(distinct_sectors(), 188u + ((s[1] & 2) != 0 ? 0 : fat_sectors_of(image, chain)));
}

// --- Damaged cards -------------------------------------------------------------------------

struct DamageCase {
    const char* name;
    const char* card;
    void (*damage)(Image&);
    void (*check)();
};

void mounts_not(Image&) {}

void refused() {
    FATDIR dir;
    EXPECT_EQ(f_opendir(&dir, ""), FR_NO_FAT_VOLUME);
}

void mounts() {
    const Listing l = list("");
    EXPECT_EQ(l.open, FR_OK);
    EXPECT_EQ(l.entries.size(), 8u);
}

std::vector<u8> tree_file(const std::string& path) {
    return file_bytes(kCards + "/small.tree/" + path);
}

// A read of the damaged card delivers delivered bytes, the first sound of them the file's own,
// and then fails.
void reads_start_then_fails(const char* path, size_t sound, size_t delivered) {
    const Reading r = read_pieces(path, 512);
    EXPECT_EQ(r.open, FR_OK);
    EXPECT_EQ(r.error, FR_READ_ERROR);
    ASSERT_EQ(r.bytes.size(), delivered);
    const std::vector<u8> whole = tree_file(path);
    EXPECT_TRUE(std::equal(r.bytes.begin(), r.bytes.begin() + static_cast<std::ptrdiff_t>(sound),
                           whole.begin()))
        << path;
}

bool listed(const std::string& dir, const std::string& name) {
    const Listing l = list(dir);
    return std::any_of(l.entries.begin(), l.entries.end(),
                       [&](const auto& e) { return e.first == name; });
}

// F0001.BIN's set in many/ made of its File, Stream Extension and File Name entries and then
// benign ones (vendor extensions) over the sets after it, its checksum set again.
void benign_secondaries(Image& v, u32 benign) {
    const u8* s = stream_of(v, u"many");
    const std::vector<u8*> e = v.entries(load_le32(s + 20), load_le64(s + 24), (s[1] & 2) != 0);
    ASSERT_EQ(utf8_units(e[2] + 2, 9), "F0001.BIN");
    for (u32 i = 3; i < 3 + benign; ++i) {
        std::memset(e[i], 0, 32);
        e[i][0] = 0xE0;
    }
    e[0][1] = static_cast<u8>(2 + benign);
    Image::fix_set(std::vector<u8*>(e.begin(), e.begin() + 3 + benign));
}

const DamageCase kDamage[] = {
    {"Intact", "small.img", mounts_not, mounts},
    {"BootChecksumOfAnotherSector", "small.img", [](Image& v) { v.sector(5)[100] ^= 1; }, refused},
    {"BootChecksumSectorWrong", "small.img", [](Image& v) { v.sector(11)[300] ^= 1; }, refused},
    {"FlagsAndUseOutsideTheChecksum", "small.img",
     [](Image& v) {
         v.sector(0)[106] |= 2; // dirty
         v.sector(0)[112] = 50;
     },
     mounts},
    {"SectorsOf4096Bytes", "small.img",
     [](Image& v) {
         v.sector(0)[108] = 12;
         v.fix_boot();
     },
     refused},
    {"ClustersOf64MiB", "small.img",
     [](Image& v) {
         v.sector(0)[109] = 17;
         v.fix_boot();
     },
     refused},
    {"SecondFatActiveOfOne", "small.img", [](Image& v) { v.sector(0)[106] |= 1; }, refused},
    {"HeapPastTheVolume", "small.img",
     [](Image& v) {
         store_le32(v.sector(0) + 92, v.count() + 100);
         v.fix_boot();
     },
     refused},
    {"RootClusterPastTheHeap", "small.img",
     [](Image& v) {
         store_le32(v.sector(0) + 96, v.count() + 2);
         v.fix_boot();
     },
     refused},
    {"UpcaseTableChecksumWrong", "small.img", [](Image& v) { *v.upcase_unit('b') ^= 1; }, refused},
    {"NeitherFatNorExfat", "small.img",
     [](Image& v) {
         v.sector(0)[3 + 4] = 'X';
         v.fix_boot();
     },
     refused},
    {"ExfatInPartitionOfType0C", "partitioned.img", [](Image& v) { v.bytes[446 + 4] = 0x0C; },
     refused},
    {"FatLoopInAFile", "small.img",
     [](Image& v) {
         const u32 first = load_le32(stream_of(v, u"grown.bin") + 20);
         const u32 second = load_le32(v.fat(first));
         store_le32(v.fat(second), first);
     },
     // Found when the chain comes back to the mark, within two turns of the loop.
     [] { reads_start_then_fails("frag/grown.bin", 2 * 512, 3 * 512); }},
    {"FatLinkPastTheHeap", "small.img",
     [](Image& v) {
         const u32 first = load_le32(stream_of(v, u"hole.bin") + 20);
         store_le32(v.fat(first), v.count() + 2);
     },
     [] { reads_start_then_fails("frag/hole.bin", 512, 512); }},
    {"FatChainEndsEarly", "small.img",
     [](Image& v) {
         const u32 first = load_le32(stream_of(v, u"hole.bin") + 20);
         store_le32(v.fat(first), 0xFFFFFFFF);
     },
     [] { reads_start_then_fails("frag/hole.bin", 512, 512); }},
    {"FatLoopInADirectory", "small.img",
     [](Image& v) {
         const u32 first = load_le32(stream_of(v, u"files") + 20);
         store_le32(v.fat(first), first);
     },
     [] {
         const Listing l = list("frag/files");
         EXPECT_EQ(l.open, FR_OK);
         EXPECT_EQ(l.end, FR_READ_ERROR);
         std::set<std::string> names;
         for (const auto& e : l.entries) {
             EXPECT_TRUE(names.insert(e.first).second) << e.first << " listed twice";
         }
     }},
    {"ContiguousFilePastTheHeap", "small.img",
     [](Image& v) {
         u8* s = stream_of(v, u"My Homebrew Game.elf");
         store_le32(s + 20, v.count() + 1 - 9); // 10 clusters before the heap's end
         Image::fix_set(v.set(u"My Homebrew Game.elf"));
     },
     [] {
         const Reading r = read_pieces("elf/My Homebrew Game.elf", 512);
         EXPECT_EQ(r.error, FR_READ_ERROR);
         EXPECT_EQ(r.bytes.size(), 10u * 512);
     }},
    {"FirstClusterPastTheHeap", "small.img",
     [](Image& v) {
         store_le32(stream_of(v, u"snes9x_gx_emulator.dol") + 20, v.count() + 2);
         Image::fix_set(v.set(u"snes9x_gx_emulator.dol"));
     },
     [] { reads_start_then_fails("elf/snes9x_gx_emulator.dol", 0, 0); }},
    {"SetChecksumWrong", "small.img",
     [](Image& v) { v.set(u"Ünïcödé café.txt")[8] ^= 1; }, // its time of creation
     [] {
         EXPECT_FALSE(listed("", "Ünïcödé café.txt"));
         EXPECT_TRUE(listed("", "elf")) << "the sets after it";
         EXPECT_TRUE(listed("", "A long name of 255 characters " + std::string(225, '0')));
         FILINFO info;
         EXPECT_EQ(f_stat("Ünïcödé café.txt", &info), FR_NO_FILE);
     }},
    {"SecondaryCountPastTheDirectorysEnd", "small.img",
     [](Image& v) {
         // deep.bin's set moved to the last three of the 16 entries of a/b/c, claiming four.
         u8* e = v.set(u"deep.bin");
         std::memmove(e + 13 * 32, e, 3 * 32);
         std::memset(e, 0x41, 13 * 32); // deleted entries before it
         e[13 * 32 + 1] = 3;
     },
     [] {
         const Listing l = list("a/b/c");
         EXPECT_EQ(l.end, FR_OK);
         EXPECT_TRUE(l.entries.empty());
         FILINFO info;
         EXPECT_EQ(f_stat("a/b/c/deep.bin", &info), FR_NO_FILE);
     }},
    {"SetMovedToTheDirectorysEnd", "small.img",
     [](Image& v) {
         u8* e = v.set(u"deep.bin");
         std::memmove(e + 13 * 32, e, 3 * 32);
         std::memset(e, 0x41, 13 * 32);
     },
     [] { EXPECT_TRUE(listed("a/b/c", "deep.bin")); }},
    {"SecondaryCount18", "small.img", [](Image& v) { benign_secondaries(v, 16); },
     [] {
         EXPECT_TRUE(listed("many", "F0001.BIN")) << "benign entries after the name";
         EXPECT_FALSE(listed("many", "F0007.BIN")) << "under the set";
         EXPECT_TRUE(listed("many", "F0008.BIN"));
     }},
    {"SecondaryCountAbove18", "small.img", [](Image& v) { benign_secondaries(v, 17); },
     [] {
         EXPECT_FALSE(listed("many", "F0001.BIN"));
         EXPECT_TRUE(listed("many", "F0008.BIN")) << "the listing goes on after it";
     }},
    {"NameOfNoUnits", "small.img",
     [](Image& v) {
         u8* e = v.set(u"Ünïcödé café.txt");
         e[32 + 3] = 0;
         Image::fix_set(e);
     },
     [] { EXPECT_EQ(list("").entries.size(), 7u); }},
    {"NameHoldingASlash", "small.img",
     [](Image& v) {
         u8* e = v.set(u"Ünïcödé café.txt");
         store_le16(e + 64 + 2 + 2 * 8, '/'); // "Ünïcödé /afé.txt" could not be opened
         Image::fix_set(e);
     },
     [] { EXPECT_EQ(list("").entries.size(), 7u); }},
    {"NameHoldingAQuestionMark", "small.img",
     [](Image& v) {
         u8* e = v.set(u"Ünïcödé café.txt");
         store_le16(e + 64 + 2 + 2 * 8, '?');
         Image::fix_set(e);
     },
     [] { EXPECT_EQ(list("").entries.size(), 7u); }},
    {"NameLongerThanItsEntries", "small.img",
     [](Image& v) {
         u8* e = v.set(u"Ünïcödé café.txt");
         e[32 + 3] = 31; // three name entries needed, one there
         Image::fix_set(e);
     },
     [] { EXPECT_FALSE(listed("", "Ünïcödé café.txt")); }},
    {"ValidDataLengthAboveDataLength", "small.img",
     [](Image& v) {
         u8* e = v.set(u"4097.bin");
         store_le32(e + 32 + 8, 5000);
         Image::fix_set(e);
     },
     [] {
         FILINFO info;
         ASSERT_EQ(f_stat("sizes/4097.bin", &info), FR_OK);
         EXPECT_EQ(info.fsize, 4097u);
         FIL file;
         EXPECT_EQ(f_open(&file, "sizes/4097.bin", FA_READ), FR_READ_ERROR);
     }},
    {"DirectoryValidDataLengthAboveDataLength", "small.img",
     [](Image& v) {
         u8* e = v.set(u"a");
         store_le32(e + 32 + 8, 1024);
         Image::fix_set(e);
     },
     [] {
         FATDIR dir;
         EXPECT_EQ(f_opendir(&dir, "a"), FR_READ_ERROR);
         FILINFO info;
         EXPECT_EQ(f_stat("a/b/c/deep.bin", &info), FR_READ_ERROR);
         EXPECT_TRUE(listed("", "elf"));
     }},
    {"FileOf5GiB", "small.img",
     [](Image& v) {
         u8* e = v.set(u"snes9x_gx_emulator.dol");
         store_le32(e + 32 + 24 + 4, 1); // data length 4 GiB + 5000
         Image::fix_set(e);
     },
     [] {
         FILINFO info;
         ASSERT_EQ(f_stat("elf/snes9x_gx_emulator.dol", &info), FR_OK);
         EXPECT_EQ(info.fsize, 0xFFFFFFFFu) << "the largest size, never a wrapped one";
         FIL file;
         EXPECT_EQ(f_open(&file, "elf/snes9x_gx_emulator.dol", FA_READ), FR_NOT_OPENED);
     }},
    {"NameHashWrong", "small.img",
     [](Image& v) {
         u8* e = v.set(u"Ünïcödé café.txt");
         e[32 + 4] ^= 1;
         Image::fix_set(e);
     },
     [] {
         EXPECT_TRUE(listed("", "Ünïcödé café.txt"));
         FILINFO info;
         EXPECT_EQ(f_stat("Ünïcödé café.txt", &info), FR_NO_FILE) << "the hash first";
     }},
    {"UpcaseTableOfTheVolume", "small.img",
     [](Image& v) {
         // é's upper case made X: the stored hash of "Déjà vu" (through É) no longer agrees.
         store_le16(v.upcase_unit(0xE9), 'X');
         v.fix_upcase();
     },
     [] {
         FILINFO info;
         EXPECT_EQ(f_stat("Déjà vu", &info), FR_NO_FILE);
         EXPECT_EQ(f_stat("ELF", &info), FR_OK);
     }},
    {"UpcaseTableWithoutAsciiLetters", "small.img",
     [](Image& v) {
         // 'l' left as it is: ASCII names go through the table too, and "elf" no longer
         // hashes as the stored "ELF".
         store_le16(v.upcase_unit('l'), 'l');
         v.fix_upcase();
     },
     [] {
         FILINFO info;
         EXPECT_EQ(f_stat("elf", &info), FR_NO_FILE);
         EXPECT_EQ(f_stat("sizes", &info), FR_OK);
     }},
};

class DamagedExfat : public testing::TestWithParam<DamageCase> {
  protected:
    void SetUp() override { need_cards(); }
};

TEST_P(DamagedExfat, IsRefusedOrReadAsFarAsItIsSound) {
    Image image(GetParam().card);
    if (std::string(GetParam().card) == "partitioned.img") {
        image.base = 2048;
    }
    GetParam().damage(image);
    DamagedCard card(image);
    GetParam().check();
}

INSTANTIATE_TEST_SUITE_P(Cards, DamagedExfat, testing::ValuesIn(kDamage),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Exfat, BytesPastTheValidDataLengthReadAsZerosUnread) {
    Image image("small.img");
    u8* e = image.set(u"My Homebrew Game.elf");
    store_le32(e + 32 + 8, 10000);
    Image::fix_set(e);
    DamagedCard card(image);
    FIL file;
    ASSERT_EQ(f_open(&file, "elf/My Homebrew Game.elf", FA_READ), FR_OK);
    disk_spy = {};
    std::vector<u8> bytes;
    for (const u16 piece : {u16{700}, u16{9000}, u16{512}, u16{65535}}) {
        std::vector<u8> buf(piece);
        u16 got = 0;
        ASSERT_EQ(f_read(&file, buf.data(), piece, &got), FR_OK);
        bytes.insert(bytes.end(), buf.begin(), buf.begin() + got);
    }
    std::vector<u8> expected = tree_file("elf/My Homebrew Game.elf");
    std::fill(expected.begin() + 10000, expected.end(), 0);
    EXPECT_TRUE(bytes == expected);
    EXPECT_EQ(distinct_sectors(), (10000u + 511) / 512) << "the sectors past it are not read";
}

} // namespace
} // namespace fat_test
