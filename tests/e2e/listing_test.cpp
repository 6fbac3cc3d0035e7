// Both loaders' program lists: names that hold control characters are shown with '?' in their
// place and still opened by their real names; a read error while listing is reported with the
// kit's result and sends the loader back to mounting, where a new attempt lists the whole
// directory afresh.
#include "fat/fat.h"
#include "tests/e2e/loader_run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string kCards = CARDS_DIR;

e2e::LoaderRun run_gfx(const std::string& card, const std::string& script,
                       e2e::RunOptions options = {}) {
    options.program = LOADER_GFX;
    return e2e::run_loader(card, script, options);
}

// The names of the card with control characters as the directory holds them, and as the
// menus show them.
const std::vector<std::string> kRealNames = {"MEM1.DOL", "\x1b[2J.DOL", "A\nB.DOL", "DEL\x7f.ELF"};
const std::vector<std::string> kShownNames = {"MEM1.DOL", "?[2J.DOL", "A?B.DOL", "DEL?.ELF"};
constexpr size_t kEscape = 1; // "\x1b[2J.DOL": a path the FAT kit refuses to parse
constexpr size_t kDelete = 3; // "DEL\x7f.ELF", the sample program: a path the kit takes

std::string lines_of(const std::string& prefix, const std::vector<std::string>& names) {
    std::string s;
    for (const std::string& n : names) {
        s += prefix + n + "\n";
    }
    return s;
}

TEST(ControlCharactersInNames, ShowAsQuestionMarksInLoaderTextsMenu) {
    const auto run = e2e::run_loader(kCards + "/ctrlnames.img",
                                     e2e::select_script(kShownNames[0], kEscape) +
                                         "wait \"Press A..\"\npress A\nwait \">>" + kShownNames[0] +
                                         "\"\npress DOWN\npress DOWN\npress DOWN\npress A\n" +
                                         "wait \"Jumping to ep now\"\n");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.text.find("Loading filelist...\n" + lines_of("Adding ", kShownNames)),
              std::string::npos)
        << run.text;
    const auto menus = run.menus();
    ASSERT_GE(menus.size(), 2u);
    EXPECT_EQ(menus[0], e2e::menu_of(kShownNames, 0, 0));
    EXPECT_EQ(menus[1], e2e::menu_of(kShownNames, 0, 1));
    // The name is asked for as the directory holds it: the kit takes no escape in a path.
    EXPECT_NE(run.text.find("\n\n\n[INFO] wiiuse clean up...\nerror: f_stat() failed :/\nPress "
                            "A..\n\x1b[2J\n>>MEM1.DOL\n"),
              std::string::npos)
        << run.text;
    // The one with 0x7F is opened by its name and started.
    const auto handover = run.of("handover");
    ASSERT_EQ(handover.size(), 1u) << run.text;
    EXPECT_EQ(handover[0].second["entry"], 0x80004000u);
    EXPECT_EQ(menus.back(), e2e::menu_of(kShownNames, 0, kDelete));
    // No byte of a name reached the console as a control character.
    for (const std::string& real : {kRealNames[1], kRealNames[2], kRealNames[3]}) {
        EXPECT_EQ(run.text.find(real), std::string::npos) << real;
    }
}

TEST(ControlCharactersInNames, ShowAsQuestionMarksInLoaderGfxsMenu) {
    const auto run = run_gfx(kCards + "/ctrlnames.img",
                             "frames 3\npress A\nwait \"->" + kShownNames[0] +
                                 "\"\npress DOWN\npress A\nframes 20\npress A\nframes 5\n"
                                 "press DOWN\npress DOWN\npress DOWN\npress A\n"
                                 "wait \"Jumping to ep now\"\n");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.text.find("Cargando lista de archivos...\n" + lines_of("A\xc3\xb1"
                                                                         "adiendo ",
                                                                         kShownNames)),
              std::string::npos)
        << run.text;
    // Every name in its row between the panels, the cursor's on the first.
    EXPECT_NE(run.text.find("\x1b[2J\x1b[0;33H->MEM1.DOL           \x1b[0;47H<-\x1b[1;33H  "
                            "?[2J.DOL          \x1b[2;33H  A?B.DOL          \x1b[3;33H  "
                            "DEL?.ELF          "),
              std::string::npos)
        << run.text;
    EXPECT_NE(run.text.find("error: f_stat() fall\xc3\xb3 :/\n"), std::string::npos) << run.text;
    const auto handover = run.of("handover");
    ASSERT_EQ(handover.size(), 1u) << run.text;
    EXPECT_EQ(handover[0].second["entry"], 0x80004000u);
    for (const std::string& real : {kRealNames[1], kRealNames[2], kRealNames[3]}) {
        EXPECT_EQ(run.text.find(real), std::string::npos) << real;
    }
}

// The SD driver's two lines on the failed read: IOS's result, and the card's R1 with
// CARD_ECC_FAILED.
const std::string kBadSector = "sd_read() = -12\n  200900 0 0 0\n";

// The badlist card: N00.DOL to N19.DOL and MEM1.DOL in elf/, whose directory takes two sectors.
struct Listing {
    std::vector<std::string> names;
    std::vector<std::string> before_bad; // the names in the directory's first sector
    size_t bad = 0;                      // its second sector
};

Listing badlist() {
    Listing l;
    for (int i = 0; i < 20; ++i) {
        l.names.push_back((i < 10 ? "N0" : "N") + std::to_string(i) + ".DOL");
    }
    l.names.push_back("MEM1.DOL");
    const std::string image = e2e::read_image(kCards + "/badlist.img");
    // The sector of the last name's entry, stored as "N19     DOL".
    const size_t last = image.find("N19     DOL");
    EXPECT_NE(last, std::string::npos);
    l.bad = last / 512;
    for (const std::string& n : l.names) {
        std::string stored = n.substr(0, n.find('.'));
        stored.resize(8, ' ');
        stored += n.substr(n.find('.') + 1);
        const size_t at = image.find(stored);
        EXPECT_NE(at, std::string::npos) << n;
        if (at / 512 < l.bad) {
            l.before_bad.push_back(n);
        }
    }
    EXPECT_FALSE(l.before_bad.empty());
    EXPECT_LT(l.before_bad.size(), l.names.size());
    return l;
}

TEST(ListingReadError, IsReportedByLoaderTextWhichMountsAgain) {
    const Listing l = badlist();
    // The sector fails once: the second attempt lists every name.
    const auto run = e2e::run_loader(kCards + "/badlist.img",
                                     "wait \"Press A to continue\"\npress A\nwait \"f_readdir\"\n"
                                     "press A\nwait \">>N00.DOL\"\nquit\n",
                                     {.faults = {"bad-sector=" + std::to_string(l.bad) + ":1"}});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string failed = "Loading filelist...\n" + lines_of("Adding ", l.before_bad) +
                               kBadSector + "f_readdir() failed with " +
                               std::to_string(FR_READ_ERROR) +
                               " while reading elf/.\nPress A to continue\n";
    const std::string listed = "Loading filelist...\n" + lines_of("Adding ", l.names) + "\x1b[2J";
    const size_t at = run.text.find(failed);
    ASSERT_NE(at, std::string::npos) << run.text;
    EXPECT_EQ(run.text.find(listed), at + failed.size()) << run.text;
    // Only the second list is shown, whole: the first was dropped.
    const auto menus = run.menus();
    ASSERT_EQ(menus.size(), 1u);
    EXPECT_EQ(menus[0], e2e::menu_of(l.names, 0, 0));
}

TEST(ListingReadError, IsReportedByLoaderGfxWhichMountsAgain) {
    const Listing l = badlist();
    const auto run = run_gfx(kCards + "/badlist.img",
                             "frames 3\npress A\nwait \"f_readdir\"\npress A\n"
                             "wait \"->N00.DOL\"\nquit\n",
                             {.faults = {"bad-sector=" + std::to_string(l.bad) + ":1"}});
    ASSERT_EQ(run.status, 0) << run.err;
    // Back to mounting: the line feed, the splash, the Bluetooth reset, the mount.
    const std::string failed = "Cargando lista de archivos...\n" +
                               lines_of("A\xc3\xb1"
                                        "adiendo ",
                                        l.before_bad) +
                               kBadSector + "El 'f_readdir()' fall\xc3\xb3 por " +
                               std::to_string(FR_READ_ERROR) +
                               ". La lista de elf/ no se pudo leer. \n\nShutting down wiimote\n";
    const size_t at = run.text.find(failed);
    ASSERT_NE(at, std::string::npos) << run.text;
    const std::string listed = "Cargando lista de archivos...\n" +
                               lines_of("A\xc3\xb1"
                                        "adiendo ",
                                        l.names) +
                               "\x1b[2J";
    EXPECT_NE(run.text.find(listed, at + failed.size()), std::string::npos) << run.text;
    EXPECT_EQ(run.text.find("\x1b[2J"), run.text.find(listed) + listed.size() - 4);
    // The menu holds the second list alone: the first name once, under the cursor, and the
    // last name in the window.
    const std::string menu = run.text.substr(run.text.find("\x1b[2J"));
    EXPECT_EQ(menu.find("  N00.DOL"), std::string::npos) << menu;
    EXPECT_NE(menu.find("  MEM1.DOL"), std::string::npos) << menu;
}

} // namespace
