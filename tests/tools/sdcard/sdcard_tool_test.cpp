// The sdcard tool on card images made by mkfs.fat and mtools: `ls` lists what mdir and mattrib
// list, `cat` prints what mtype prints, `stat` prints the entry's line, and each failure is one
// line naming the kit's result, with a non-zero exit status.
#include "common/names.h"
#include "fat/unicode.h"
#include "mtools.h"
#include "platform/memory.h"
#include "sim/latin1.h"
#include "tests/support/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sys/wait.h>

namespace mtools_test {
namespace {

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

ToolRun sdcard(const WorkDir& work, const std::string& args) {
    const std::string out = work.path() + "/tool.out";
    const std::string err = work.path() + "/tool.err";
    const int status = std::system(
        (quote(SDCARD_TOOL) + " " + args + " >" + quote(out) + " 2>" + quote(err)).c_str());
    ToolRun r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
}

// The seconds of the time of the last write of each entry of a directory, by the name it is
// stored under ("NAME.EXT", ".", ".."), read from the raw 32-byte entries of the FAT16 volume
// at byte offset base of image: bits 4-0 of the time field count two-second steps. mdir shows
// no seconds; this is their reference. dir names the directory from the root, one stored name
// per element.
std::map<std::string, u32> raw_seconds(const std::string& image, u64 base,
                                       const std::vector<std::string>& dir) {
    const auto* v = reinterpret_cast<const u8*>(image.data()) + base;
    const u32 spc = v[13];
    const u32 fat = load_le16(v + 14);
    const u32 root = fat + v[16] * u32{load_le16(v + 22)};
    const u32 data = root + load_le16(v + 17) * 32 / 512;
    // The entries of the directory at cluster c (0: the root region), following its chain.
    const auto entries = [&](u32 c) {
        std::vector<const u8*> out;
        const auto take = [&](u32 first, u32 sectors) {
            for (u32 at = first * 512; at < (first + sectors) * 512; at += 32) {
                out.push_back(v + at);
            }
        };
        if (c == 0) {
            take(root, data - root);
        }
        for (; c >= 2 && c < 0xFFF8; c = load_le16(v + fat * 512 + c * 2)) {
            take(data + (c - 2) * spc, spc);
        }
        return out;
    };
    const auto name = [](const u8* e) {
        const std::string n(reinterpret_cast<const char*>(e), 8);
        const std::string x(reinterpret_cast<const char*>(e) + 8, 3);
        const std::string base_name = n.substr(0, n.find_last_not_of(' ') + 1);
        const size_t x_end = x.find_last_not_of(' ');
        return x_end == std::string::npos ? base_name : base_name + "." + x.substr(0, x_end + 1);
    };
    u32 cluster = 0;
    for (const std::string& element : dir) {
        for (const u8* e : entries(cluster)) {
            if (name(e) == element && (e[11] & 0x10) != 0) {
                cluster = load_le16(e + 26);
            }
        }
    }
    std::map<std::string, u32> seconds;
    for (const u8* e : entries(cluster)) {
        if (e[0] != 0 && e[0] != 0xE5 && (e[11] & 0x08) == 0) {
            seconds[name(e)] = (load_le16(e + 22) & 31u) * 2;
        }
    }
    return seconds;
}

// A long name as mdir prints it (UTF-8) the way the loaders' menus show it, in UTF-8 again: the
// Latin-1 characters as they are, every other one as '?'.
std::string menu_name(const std::string& utf8) {
    std::u16string units;
    for (const char* p = utf8.c_str(); *p != '\0';) {
        char16_t pair[2];
        units.append(pair, utf16_put(utf8_next(&p), pair));
    }
    char shown[256];
    font_name(units.c_str(), shown, sizeof shown);
    return sim::latin1_to_utf8(shown);
}

// The line sdcard prints for an entry as mtools describes it, with the seconds of its time, and
// the long name where it has one.
std::string entry_line(const MdirEntry& e, u8 attrs, u32 seconds) {
    const auto flag = [&](u8 bit, char c) { return (attrs & bit) != 0 ? c : '-'; };
    char line[96];
    std::snprintf(line, sizeof line, "%-12s %10u %c%c%c%c%c %s %s:%02u", e.short_name.c_str(),
                  e.size, e.dir ? 'D' : '-', flag(0x01, 'R'), flag(0x02, 'H'), flag(0x04, 'S'),
                  flag(0x20, 'A'), e.date.c_str(), e.time.c_str(), seconds);
    return e.long_name.empty() ? line : line + ("  " + menu_name(e.long_name));
}

class Tool : public testing::Test {
  protected:
    void SetUp() override {
        image_.mtool("mmd", "::/ELF ::/ELF/ZOV");
        image_.mtool("mcopy", quote(work_.write("src/hello.txt", support::random_bytes(513, 513))) +
                                  " " + quote(work_.write("src/empty.bin", {})) + " ::/");
        image_.mtool(
            "mcopy",
            quote(work_.write("elf/boot.elf", support::random_bytes(70000, 70000))) + " " +
                quote(work_.write("elf/Mixed.Txt", support::random_bytes(40, 40))) + " " +
                quote(work_.write("elf/hidden.dol", support::random_bytes(512, 512))) + " " +
                quote(work_.write("elf/My Homebrew Game.elf", support::random_bytes(2000, 2000))) +
                " " +
                quote(work_.write("elf/\xe6\x97\xa5\xe6\x9c\xac.elf",
                                  support::random_bytes(30, 30))) +
                " ::/ELF/");
        image_.mtool("mcopy",
                     quote(work_.write("zov/reset.elf", support::random_bytes(1200, 1200))) +
                         " ::/ELF/ZOV/");
        image_.mtool("mattrib", "+h +s +r ::/ELF/hidden.dol");
        mdir_ = parse_mdir(image_.mtool("mdir", "-a -/ ::/"));
        mattrib_ = parse_mattrib(image_.mtool("mattrib", "-/ ::/"));
    }

    // The lines `sdcard ls` must print for the directory mdir calls dir ("::/ELF/ZOV"): what
    // mtools says of each entry, with the seconds of its raw entry on the card.
    std::vector<std::string> expected_ls(const std::string& dir) {
        std::vector<std::string> elements;
        for (size_t at = 3; at < dir.size();) {
            const size_t end = std::min(dir.find('/', at), dir.size());
            elements.push_back(dir.substr(at, end - at));
            at = end + 1;
        }
        // The partitioned card's volume starts at 1 MiB.
        const std::map<std::string, u32> seconds =
            raw_seconds(slurp(image_.path()), u64{1} << 20, elements);
        std::vector<std::string> want;
        for (const MdirEntry& e : mdir_.at(dir)) {
            const bool dot = e.short_name == "." || e.short_name == "..";
            const u8 attrs = dot ? 0 : mattrib_.at(child_path(dir, e.shown));
            const auto found = seconds.find(e.short_name);
            EXPECT_NE(found, seconds.end()) << e.short_name << " in " << dir;
            want.push_back(entry_line(e, attrs, found == seconds.end() ? 99 : found->second));
        }
        return want;
    }

    WorkDir work_;
    McImage image_{work_.path() + "/card.img", 16, true, 20};
    std::map<std::string, std::vector<MdirEntry>> mdir_;
    std::map<std::string, u8> mattrib_;
};

TEST_F(Tool, LsPrintsWhatMdirLists) {
    const std::pair<const char*, const char*> dirs[] = {
        {"", "::/"}, {"ELF", "::/ELF"}, {"/elf/zov", "::/ELF/ZOV"}};
    for (const auto& [path, mdir_path] : dirs) {
        const ToolRun r = sdcard(work_, "ls " + quote(image_.path()) + " " + quote(path));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const std::vector<std::string> printed = support::split_lines(r.out);
        // mdir shows the dot entries with attributes mattrib does not list: those of mmd, 0.
        EXPECT_EQ(printed, expected_ls(mdir_path)) << path;
    }
}

TEST_F(Tool, CatPrintsWhatMtypePrints) {
    const std::pair<const char*, const char*> files[] = {
        {"HELLO.TXT", "::/hello.txt"},
        {"empty.bin", "::/empty.bin"},
        {"elf/BOOT.ELF", "::/ELF/boot.elf"},
        {"ELF/MIXED.TXT", "::/ELF/Mixed.Txt"},
        {"/ELF/HIDDEN.DOL", "::/ELF/hidden.dol"},
        {"elf/zov/reset.elf", "::/ELF/ZOV/reset.elf"},
        // Long names, in any case; the directory's own long name ("ELF" has none).
        {"elf/my homebrew GAME.ELF", "::/ELF/My Homebrew Game.elf"},
        {"elf/\xe6\x97\xa5\xe6\x9c\xac.elf", "::/ELF/\xe6\x97\xa5\xe6\x9c\xac.elf"}};
    for (const auto& [path, mpath] : files) {
        const ToolRun r = sdcard(work_, "cat " + quote(image_.path()) + " " + quote(path));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(r.out == image_.mtool("mtype", quote(mpath))) << path;
    }
}

TEST_F(Tool, StatPrintsTheLineThatLsPrints) {
    const ToolRun ls = sdcard(work_, "ls " + quote(image_.path()) + " ELF");
    const std::vector<std::string> listed = support::split_lines(ls.out);
    ASSERT_EQ(listed.size(), 8u);
    for (const std::string& line : listed) {
        // The name, in lower case: the path folds it back.
        std::string name = line.substr(0, line.find(' '));
        for (char& c : name) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        const ToolRun r = sdcard(work_, "stat " + quote(image_.path()) + " elf/" + quote(name));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, line + "\n") << "f_stat finds the entry f_readdir gave";
    }
}

struct Failure {
    const char* args; // after the program name; IMAGE, BLANK, SHORT, MISSING and DIRECTORY
                      // stand for images
    int status;
    const char* message;
};

const Failure kFailures[] = {
    {"cat IMAGE NOPE.TXT", 1,
     "sdcard: f_open(\"NOPE.TXT\") failed with 2: FR_NO_FILE, no such file"},
    // A directory to cat, a file to list: said what they are.
    {"cat IMAGE ELF", 1, "sdcard: cat: ELF is a directory, not a file (ls lists it)"},
    {"ls IMAGE HELLO.TXT", 1, "sdcard: ls: HELLO.TXT is a file, not a directory (stat shows it)"},
    {"stat IMAGE NOPE/BOOT.ELF", 1,
     "sdcard: f_stat(\"NOPE/BOOT.ELF\") failed with 3: FR_NO_PATH, no such directory on the way"},
    {"stat IMAGE A*B", 1,
     "sdcard: f_stat(\"A*B\") failed with 4: FR_INVALID_NAME, not a valid 8.3 path"},
    {"ls BLANK", 1,
     "sdcard: f_opendir(\"\") failed with 11: FR_NO_FAT_VOLUME, no FAT volume with 512-byte "
     "sectors on the card"},
    {"cat SHORT ELF/BOOT.ELF", 1,
     "sdcard: f_read(\"ELF/BOOT.ELF\") failed with 8: FR_READ_ERROR, a sector cannot be read or "
     "the volume is damaged"},
    {"ls MISSING", 2, "sdcard: cannot open the SD card image MISSING: No such file or directory"},
    {"ls DIRECTORY", 2, "sdcard: cannot open the SD card image DIRECTORY: Is a directory"},
};

void PrintTo(const Failure& f, std::ostream* os) {
    *os << f.args;
}

class ToolFailure : public Tool, public testing::WithParamInterface<Failure> {};

TEST_P(ToolFailure, IsOneLineAndAnExitStatus) {
    const Failure& f = GetParam();
    const std::string blank = work_.path() + "/blank.img";
    run("truncate -s 4M " + quote(blank));
    // The card cut off 100 KiB into the volume: past the FATs, the root region and the first
    // directories and files, inside BOOT.ELF's 70000 bytes.
    const std::string cut = work_.path() + "/short.img";
    std::filesystem::copy_file(image_.path(), cut);
    std::filesystem::resize_file(cut, (1024 + 100) * 1024);
    const std::string missing = work_.path() + "/missing.img";

    std::string args = f.args;
    std::string message = f.message;
    const std::pair<std::string, std::string> names[] = {{"IMAGE", image_.path()},
                                                         {"BLANK", blank},
                                                         {"SHORT", cut},
                                                         {"MISSING", missing},
                                                         {"DIRECTORY", work_.path()}};
    for (const auto& [name, path] : names) {
        if (const size_t at = args.find(name); at != std::string::npos) {
            args.replace(at, name.size(), quote(path));
        }
        if (const size_t at = message.find(name); at != std::string::npos) {
            message.replace(at, name.size(), path);
        }
    }
    const ToolRun r = sdcard(work_, args);
    EXPECT_EQ(r.status, f.status);
    EXPECT_EQ(r.err, message + "\n");
    if (std::string(f.args).rfind("cat SHORT", 0) == 0) {
        // What was read before the failure is out already: BOOT.ELF's beginning.
        const std::string all = image_.mtool("mtype", "::/ELF/boot.elf");
        EXPECT_FALSE(r.out.empty());
        EXPECT_LT(r.out.size(), all.size());
        EXPECT_TRUE(all.compare(0, r.out.size(), r.out) == 0);
    } else {
        EXPECT_EQ(r.out, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ToolFailure, testing::ValuesIn(kFailures));

TEST_F(Tool, AWrongCommandLineSaysWhatIsMissingOrUnknownAndExitsTwo) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "sdcard: A command (ls, stat or cat) is required\n"},
        {"ls", "sdcard: IMAGE is required\n"},
        {"cat " SDCARD_TOOL, "sdcard: PATH is required\n"},
        {"list card.img", "sdcard: unknown command list\n"},
        {"--bogus", "sdcard: unknown option --bogus\n"},
        {"ls --all card.img", "sdcard: unknown option --all\n"}};
    for (const auto& [args, says] : cases) {
        const ToolRun r = sdcard(work_, args);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_EQ(r.err.rfind(says, 0), 0u) << r.err;
        EXPECT_NE(r.err.find("sdcard --help"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    const ToolRun help = sdcard(work_, "--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("stat"), std::string::npos) << help.out;
    const ToolRun version = sdcard(work_, "--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "sdcard (Pellowin) " PELLOWIN_VERSION "\n");
}

// A card whose 8.3 names hold control bytes (escape, line feed, delete): ls shows each as the
// loaders' menus do, '?' in their place, so nothing reaches the terminal as a control.
TEST(ToolOnControlNames, ShowsControlBytesAsQuestionMarks) {
    WorkDir work;
    const ToolRun r = sdcard(work, std::string("ls ") + CTRLNAMES_CARD + " elf");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> names;
    for (const std::string& line : support::split_lines(r.out)) {
        names.push_back(line.substr(0, 12));
    }
    EXPECT_EQ(names, (std::vector<std::string>{".           ", "..          ", "MEM1.DOL    ",
                                               "?[2J.DOL    ", "A?B.DOL     ", "DEL?.ELF    "}))
        << r.out;
}

// An exFAT card that exfatprogs made and exfat-fuse filled: ls shows each entry with a blank 8.3
// column (exFAT has no short names) and its name beside it, as the menus show it; stat and cat
// take the names in any case.
TEST(ToolOnExfat, ListsByNamesAndTakesThem) {
    const WorkDir work;
    const std::string boot = work.write("src/boot.elf", support::random_bytes(70000, 1));
    const std::string game = work.write("src/game.dol", support::random_bytes(513, 2));
    const std::string list = work.path() + "/list.txt";
    std::ofstream(list) << boot << " My Homebrew Game.elf\n"
                        << game << " \xe6\x97\xa5\xe6\x9c\xac Se\xc3\xb1or.dol\n";
    const std::string image = work.path() + "/exfat.img";
    const int made = std::system(
        (quote(MAKE_EXFAT_CARD) + " " + quote(image) + " 64M " + quote(list) + " 2>/dev/null")
            .c_str());
    if (WIFEXITED(made) && WEXITSTATUS(made) == 77) {
        GTEST_SKIP() << "no exFAT card can be made here (root, a loop device and /dev/fuse)";
    }
    ASSERT_EQ(made, 0);
    const ToolRun ls = sdcard(work, "ls " + quote(image) + " elf");
    ASSERT_EQ(ls.status, 0) << ls.err;
    const std::vector<std::string> lines = support::split_lines(ls.out);
    ASSERT_EQ(lines.size(), 2u) << ls.out;
    // The blank 8.3 column, then the size in its 10 columns.
    EXPECT_EQ(lines[0].substr(0, 23), std::string(18, ' ') + "70000");
    EXPECT_TRUE(lines[0].ends_with("  My Homebrew Game.elf")) << lines[0];
    EXPECT_TRUE(lines[1].ends_with("  ?? Se\xc3\xb1or.dol")) << lines[1];
    const ToolRun stat = sdcard(work, "stat " + quote(image) + " '/ELF/my homebrew game.ELF'");
    ASSERT_EQ(stat.status, 0) << stat.err;
    EXPECT_EQ(stat.out, lines[0] + "\n");
    const ToolRun cat =
        sdcard(work, "cat " + quote(image) + " 'elf/\xe6\x97\xa5\xe6\x9c\xac SE\xc3\x91OR.DOL'");
    ASSERT_EQ(cat.status, 0) << cat.err;
    EXPECT_TRUE(cat.out == slurp(game));
}

} // namespace
} // namespace mtools_test
