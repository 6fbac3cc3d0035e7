// The FAT kit against mtools: card images made now by mkfs.fat and filled by mtools, read
// through the loaders' chain (kit, disk glue, SD driver, simulated SD slot). Every directory
// must list as mdir lists it (8.3 and long names, sizes, dates, attributes as mattrib gives
// them, order), every entry must be found by its long name and by its short one, and every file
// must hold the bytes that mcopy extracts.
#include "fat/fat.h"
#include "mtools.h"
#include "storage/sdio.h"
#include "tests/support/card_machine.h"
#include "tests/support/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace mtools_test {
namespace {

std::vector<u8> file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << "mcopy extracted no " << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string date_of(const FILINFO& f) {
    char s[16];
    std::snprintf(s, sizeof s, "%04u-%02u-%02u", 1980u + (f.fdate >> 9), (f.fdate >> 5) & 15u,
                  f.fdate & 31u);
    return s;
}

std::string time_of(const FILINFO& f) {
    char s[8];
    std::snprintf(s, sizeof s, "%02u:%02u", f.ftime >> 11, (f.ftime >> 5) & 63u);
    return s;
}

// Reads the file at path through the kit in 512-byte pieces, as the loaders do.
std::vector<u8> kit_read(const std::string& path) {
    FIL file;
    std::vector<u8> bytes;
    EXPECT_EQ(f_open(&file, path.c_str(), FA_READ), FR_OK) << path;
    u8 piece[512];
    for (u16 got = 1; got != 0;) {
        const FRESULT res = f_read(&file, piece, sizeof piece, &got);
        EXPECT_EQ(res, FR_OK) << path;
        if (res != FR_OK) {
            break;
        }
        bytes.insert(bytes.end(), piece, piece + got);
    }
    EXPECT_EQ(f_close(&file), FR_OK);
    return bytes;
}

// The UTF-8 of a long name as the kit gives it.
std::string utf8_of(const char16_t* units) {
    std::string bytes;
    for (; *units != u'\0'; ++units) {
        bytes += static_cast<char>(*units & 0xFF);
        bytes += static_cast<char>(*units >> 8);
    }
    return convert(bytes, "UTF-16LE", "UTF-8");
}

struct Variant {
    const char* name;
    int fat_bits;
    bool partitioned;
    u32 mib;
    const char* mkfs_options;
    u32 many;      // files in MANY, and long-named files in Thousand Long Names
    u32 big_bytes; // size of BIG.BIN
};

void PrintTo(const Variant& v, std::ostream* os) {
    *os << v.name;
}

// FAT12 with 4 KiB clusters, FAT16 with mkfs.fat's choice, FAT32 with 512-byte clusters (long
// chains). On a bare card each holds a directory of 1005 files (more than the loaders' table
// of 999) and a file of several MiB; in a partition, where only the volume's place differs,
// a smaller card.
const Variant kVariants[] = {
    {"Fat12", 12, false, 15, "-s 8", 1005, 2 * 1024 * 1024 + 123},
    {"Fat16", 16, false, 40, "", 1005, 2 * 1024 * 1024 + 456},
    {"Fat32", 32, false, 40, "-s 1", 1005, 3 * 1024 * 1024 + 789},
    {"Fat12Partitioned", 12, true, 15, "-s 8", 20, 300000},
    {"Fat16Partitioned", 16, true, 40, "", 20, 300000},
    {"Fat32Partitioned", 32, true, 40, "-s 1", 20, 300000},
};

class AgainstMtools : public testing::TestWithParam<Variant> {
  protected:
    // Fills the card the way a user's card comes to be: directories, many files, long names,
    // attributes, files deleted and others written into their room.
    void populate() {
        populate_long();
        // Most of MANY's files are empty: each file read is looked up from the directory's
        // start, and the listing is the point here.
        const u32 many = GetParam().many;
        for (u32 i = 0; i < many; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "many/f%04u.bin", i);
            const bool full = i % 100 == 1 || i + 1 == many;
            work_.write(name, support::random_bytes(full ? i * 37 % 1500 + 1 : 0, i));
        }
        const std::string src = quote(work_.path());
        image_.mtool("mmd", "::/MANY ::/ELF ::/SUB ::/SUB/DEEP '::/Mixed Dir' ::/FRAG");
        image_.mtool("mcopy", src + "/many/* ::/MANY/");

        work_.write("sizes/empty.bin", {});
        work_.write("sizes/s511.bin", support::random_bytes(511, 2001));
        work_.write("sizes/s512.bin", support::random_bytes(512, 2002));
        work_.write("sizes/s513.bin", support::random_bytes(513, 2003));
        work_.write("sizes/big.bin", support::random_bytes(GetParam().big_bytes, 2004));
        image_.mtool("mcopy", src + "/sizes/* ::/");

        work_.write("elf/boot.elf", support::random_bytes(70000, 2005));
        work_.write("elf/Mixed.Txt", support::random_bytes(40, 2006));
        work_.write("elf/Long File Name.bin", support::random_bytes(1000, 2007));
        work_.write("elf/hidden.txt", support::random_bytes(10, 2008));
        work_.write("elf/system.sys", support::random_bytes(11, 2009));
        work_.write("elf/readonly.txt", support::random_bytes(12, 2010));
        work_.write("elf/noarch.bin", support::random_bytes(13, 2011));
        image_.mtool("mcopy", src + "/elf/* ::/ELF/");
        image_.mtool("mattrib", "+h ::/ELF/hidden.txt");
        image_.mtool("mattrib", "+s +h ::/ELF/system.sys");
        image_.mtool("mattrib", "+r ::/ELF/readonly.txt");
        image_.mtool("mattrib", "-a ::/ELF/noarch.bin");
        image_.mtool("mcopy",
                     quote(work_.write("inner/Inner File.txt", support::random_bytes(600, 2012))) +
                         " '::/Mixed Dir/'");
        image_.mtool("mcopy",
                     quote(work_.write("deep/deep.txt", support::random_bytes(5000, 2013))) +
                         " ::/SUB/DEEP/");
        image_.mtool("mattrib", "+h ::/SUB");

        // A card filled up, every other file of the last ones deleted, then a larger file
        // written: the holes are the only room left, so it must go into several of them. The
        // filler goes afterwards.
        const u32 cluster = image_.cluster_bytes();
        const u32 hole = (2000 + cluster - 1) / cluster * cluster;
        const std::string filler = work_.path() + "/filler.bin";
        // Room for the 40 files, and for FRAG to grow by a few clusters while they go in.
        run("truncate -s " + std::to_string(image_.free_bytes() - 40 * hole - 16 * cluster) + " " +
            quote(filler));
        image_.mtool("mcopy", quote(filler) + " ::/FRAG/");
        for (u32 i = 0; i < 40; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "gaps/gap%02u.bin", i);
            work_.write(name, support::random_bytes(2000, 3000 + i));
        }
        image_.mtool("mcopy", src + "/gaps/* ::/FRAG/");
        std::string gone;
        for (u32 i = 0; i < 40; i += 2) {
            char name[32];
            std::snprintf(name, sizeof name, " ::/FRAG/gap%02u.bin", i);
            gone += name;
        }
        image_.mtool("mdel", gone);
        image_.mtool("mcopy", quote(work_.write("frag/frag.bin",
                                                support::random_bytes(20 * hole - 100, 4000))) +
                                  " ::/FRAG/");
        image_.mtool("mdel", "::/FRAG/filler.bin");
    }

    // Long names as users give them, in a long-named directory: spaces, several dots, Latin-1
    // letters (their short names in code page 850) and others (short names of '_'), 255
    // characters, names that differ only in case each in a directory of its own, and a
    // directory of many long-named files.
    void populate_long() {
        const std::string src = quote(work_.path());
        image_.mtool("mmd", "'::/Long Names' '::/Thousand Long Names'");
        const std::string names[] = {
            "My Homebrew Game.elf",
            "snes9x_gx_emulator.dol",
            "several.dots.in.one.name.tar.gz",
            "Éçole Ünïcödé àÿ ß.txt",
            "Ωμέγα и Привет.dol",
            "A 255-character name" + std::string(231, 'x') + ".bin",
            "Dots. and spaces ." + std::string(233, '.') + " end",
        };
        u32 seed = 5000;
        for (const std::string& name : names) {
            work_.write("names/" + name, support::random_bytes(seed % 900 + 1, seed));
            ++seed;
        }
        // The two longest names first: with 512-byte clusters, mtools finds no room for a set of
        // 21 entries in a directory it has to grow past others.
        image_.mtool("mcopy", src + "/names/* '::/Long Names/'");
        image_.mtool("mmd", "'::/Long Names/Case One' '::/Long Names/Case Two' "
                            "'::/Long Names/Case Three'");
        const char* dirs[] = {"Case One", "Case Two", "Case Three"};
        const char* spellings[][2] = {
            {"Mixed Case.Txt", "ReadMe.txt"},
            {"mixed case.txt", "readme.txt"},
            {"MIXED CASE.TXT", "README.TXT"},
        };
        for (u32 i = 0; i < 3; ++i) {
            for (const char* name : spellings[i]) {
                const std::string host = "case" + std::to_string(i) + "/" + name;
                image_.mtool("mcopy",
                             quote(work_.write(host, support::random_bytes(100 + i, 6000 + i))) +
                                 " " + quote(std::string("::/Long Names/") + dirs[i] + "/"));
            }
        }
        for (u32 i = 0; i < GetParam().many; ++i) {
            char name[80];
            std::snprintf(name, sizeof name, "thousand/Long file name number %04u of many.bin", i);
            work_.write(name, support::random_bytes(i % 100 == 7 ? i % 700 + 1 : 0, 7000 + i));
        }
        image_.mtool("mcopy", src + "/thousand/* '::/Thousand Long Names/'");
    }

    // Compares the directory at kit_path (mtools' mdir_path) and everything below it.
    void compare(const std::string& kit_path, const std::string& mdir_path) {
        SCOPED_TRACE(mdir_path);
        const auto listed = mdir_.find(mdir_path);
        ASSERT_NE(listed, mdir_.end()) << "mdir did not list " << mdir_path;
        const std::vector<MdirEntry>& expected = listed->second;
        FATDIR dir;
        ASSERT_EQ(f_opendir(&dir, kit_path.c_str()), FR_OK) << kit_path;
        std::vector<FILINFO> got;
        for (;;) {
            FILINFO info;
            ASSERT_EQ(f_readdir(&dir, &info), FR_OK);
            if (info.fname[0] == '\0') {
                break;
            }
            got.push_back(info);
        }
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            const FILINFO& f = got[i];
            const MdirEntry& e = expected[i];
            // mdir shows names stored in lower case with the lower-case flags; the bytes
            // stored, which the kit lists, are upper case, in code page 850 as mtools writes
            // them.
            ASSERT_EQ(utf8_of_oem(f.fname), e.short_name) << "entry " << i;
            EXPECT_EQ(std::u16string(f.lfname), utf16_of(e.long_name)) << e.short_name;
            ++(e.long_name.empty() ? short_only_ : long_named_);
            EXPECT_EQ((f.fattrib & AM_DIR) != 0, e.dir) << f.fname;
            EXPECT_EQ(date_of(f), e.date) << f.fname;
            EXPECT_EQ(time_of(f), e.time) << f.fname;
            const bool dot = e.short_name == "." || e.short_name == "..";
            if (dot) {
                continue;
            }
            const std::string mpath = child_path(mdir_path, e.shown);
            const auto attrs = mattrib_.find(mpath);
            ASSERT_NE(attrs, mattrib_.end()) << "mattrib did not list " << mpath;
            EXPECT_EQ(f.fattrib & (AM_RDO | AM_HID | AM_SYS | AM_ARC), attrs->second) << mpath;
            // The way on goes by the long name where there is one; the short name finds the
            // same entry (tried for a sample of the many files: each lookup reads the
            // directory from its start).
            const std::string name = f.lfname[0] != u'\0' ? utf8_of(f.lfname) : f.fname;
            const std::string child = kit_path.empty() ? name : kit_path + "/" + name;
            if (f.lfname[0] != u'\0' && (i % 50 == 0 || f.fsize != 0 || e.dir)) {
                const std::string by_short = kit_path.empty() ? f.fname : kit_path + "/" + f.fname;
                for (const std::string& path : {child, by_short}) {
                    FILINFO found;
                    ASSERT_EQ(f_stat(path.c_str(), &found), FR_OK) << path;
                    EXPECT_STREQ(found.fname, f.fname) << path;
                    EXPECT_EQ(std::u16string(found.lfname), std::u16string(f.lfname)) << path;
                }
            }
            if (e.dir) {
                compare(child, mpath);
                ++dirs_;
            } else {
                EXPECT_EQ(f.fsize, e.size) << mpath;
                // An empty file is all in its size; the others are read through the kit.
                const std::vector<u8> bytes = f.fsize == 0 ? std::vector<u8>() : kit_read(child);
                EXPECT_TRUE(bytes == file_bytes(extracted_ + "/" + mpath.substr(3))) << mpath;
                ++files_;
            }
        }
    }

    WorkDir work_;
    McImage image_{work_.path() + "/card.img", GetParam().fat_bits, GetParam().partitioned,
                   GetParam().mib, GetParam().mkfs_options};
    std::map<std::string, std::vector<MdirEntry>> mdir_;
    std::map<std::string, u8> mattrib_;
    std::string extracted_ = work_.path() + "/extracted";
    int files_ = 0;
    int dirs_ = 0;
    int long_named_ = 0;
    int short_only_ = 0;
};

TEST_P(AgainstMtools, ListingsAndBytesAgree) {
    populate();
    // The test means something only if the card holds what it is meant to.
    const std::string fat = image_.mtool("mshowfat", "::/FRAG/frag.bin");
    EXPECT_GT(std::count(fat.begin(), fat.end(), '<'), 1) << "frag.bin is in one piece: " << fat;
    const std::string text = image_.mtool("mdir", "-a -/ ::/");
    EXPECT_NE(text.find("Volume in drive : is CARD"), std::string::npos) << "no volume label";
    mdir_ = parse_mdir(text);
    mattrib_ = parse_mattrib(image_.mtool("mattrib", "-/ ::/"));
    std::filesystem::create_directories(extracted_);
    image_.mtool("mcopy", "-s -n '::/*' " + quote(extracted_));
    ASSERT_EQ(mdir_["::/MANY"].size(), GetParam().many + 2) << "the files and the dot entries";

    sim::ios::SdConfig sd;
    sd.image = image_.path();
    sd_test_reset(); // the driver and the kit as at power-on: the last case's machine is gone
    fat_test_reset();
    const support::CardMachine machine(sd);
    FATFS fs;
    ASSERT_EQ(f_mount(0, &fs), FR_OK);
    compare("", "::/");
    // MANY's files, the sizes, ELF's seven, the inner, deep, gap and frag files; the long
    // names, the names of the cases, and the many long-named files.
    const int many = static_cast<int>(GetParam().many);
    EXPECT_EQ(files_, many + 5 + 7 + 1 + 1 + 20 + 1 + 7 + 6 + many);
    EXPECT_EQ(dirs_, 6 + 5);
    // Of the entries that are no dot entries: those mtools gave a long name (the test's point)
    // and those it did not (8.3 names, or 8.3 names in lower case).
    EXPECT_GE(long_named_, many + 7 + 4 + 5 + 1 + 1 + 2);
    EXPECT_GE(short_only_, many + 5 + 2);

    // Names that differ only in case, each in a directory of its own: every spelling finds
    // the one of the directory it is looked up in, which is listed in its own case.
    const char* dirs[] = {"Case One", "Case Two", "Case Three"};
    const char16_t* listed[] = {u"Mixed Case.Txt", u"mixed case.txt", u"MIXED CASE.TXT"};
    for (u32 i = 0; i < 3; ++i) {
        for (const char* spelling : {"mixed case.txt", "MIXED CASE.TXT", "mIxEd CaSe.TxT"}) {
            const std::string path = std::string("/long names/") + dirs[i] + "/" + spelling;
            FILINFO info;
            ASSERT_EQ(f_stat(path.c_str(), &info), FR_OK) << path;
            EXPECT_EQ(std::u16string(info.lfname), listed[i]) << path;
            EXPECT_TRUE(kit_read(path) == support::random_bytes(100 + i, 6000 + i)) << path;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cards, AgainstMtools, testing::ValuesIn(kVariants),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace mtools_test
