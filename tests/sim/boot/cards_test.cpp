// The cards users have, in both builds of both loaders: a FAT32 card whose long names mtools
// wrote, and exFAT cards that exfatprogs formatted and exfat-fuse filled (a small one, and one of
// 64 GB as sold, an SDXC card): each lists its files by their long names, the entry chosen starts
// the file shown, and the console build shows what the host build shows.
#include "platform/gctypes.h"
#include "tests/e2e/card_names.h"
#include "tests/e2e/exfat_cards.h"
#include "tests/e2e/font_cells.h"
#include "tests/sim/boot/sim_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace {

using boot_test::SimRun;

const std::string kList = std::string(CARDS_DIR) + "/longnames.txt";

enum class CardKind { LongNamesFat32, Exfat, Sdxc64Exfat };

struct Case {
    CardKind card;
    bool gfx;
};
void PrintTo(const Case& c, std::ostream* os) {
    *os << (c.card == CardKind::LongNamesFat32 ? "FAT32"
            : c.card == CardKind::Exfat        ? "exFAT"
                                               : "64 GB exFAT")
        << (c.gfx ? " loader_gfx" : " loader_text");
}
std::string case_name(const testing::TestParamInfo<Case>& info) {
    const Case& c = info.param;
    return std::string(c.card == CardKind::LongNamesFat32 ? "Fat32"
                       : c.card == CardKind::Exfat        ? "Exfat"
                                                          : "Sdxc64Exfat") +
           (c.gfx ? "_LoaderGfx" : "_LoaderText");
}

// The card of a kind: the FAT32 card the build made, or an exFAT card made now.
e2e::ExfatCard card_of(CardKind kind) {
    switch (kind) {
    case CardKind::LongNamesFat32:
        return {std::string(CARDS_DIR) + "/longnames.img", "", ""};
    case CardKind::Exfat:
        return e2e::exfat_card(MAKE_EXFAT_CARD, "exfat", "64M", kList);
    case CardKind::Sdxc64Exfat:
        break;
    }
    return e2e::exfat_card(MAKE_EXFAT_CARD, "sdxc64", "64000000000", kList);
}

class UsersCards : public testing::TestWithParam<Case> {};
class UsersCardsInLoaderGfx : public testing::TestWithParam<Case> {};

TEST_P(UsersCards, ListByLongNamesAndStartTheChosenProgramInBothBuilds) {
    const Case& c = GetParam();
    const e2e::ExfatCard card = card_of(c.card);
    if (!card.why_not.empty()) {
        GTEST_SKIP() << card.why_not;
    }
    ASSERT_EQ(card.failure, "");
    // The third file, "Señor Ñandú über Ærø.elf", is the sample that paints the screen blue.
    const std::vector<std::string> names = e2e::shown_names(kList, c.gfx ? 21 : 78);
    const std::string script = c.gfx
                                   ? "frames 3\npress A\nwait \"->" + names[0] +
                                         "\"\npress DOWN\npress DOWN\npress A\nframes 70\nquit\n"
                                   : "wait \"Press A to continue\"\npress A\nwait \">>" + names[0] +
                                         "\"\npress DOWN\npress DOWN\npress A\nframes 70\nquit\n";
    const SimRun host = boot_test::run_sim({c.gfx ? LOADER_GFX : LOADER_TEXT}, card.path, script);
    const SimRun console = boot_test::run_sim(
        {CONSOLE_SIM, c.gfx ? CONSOLE_LOADER_GFX : CONSOLE_LOADER_TEXT}, card.path, script);
    for (const SimRun* run : {&host, &console}) {
        SCOPED_TRACE(run == &host ? "host build" : "console build");
        ASSERT_EQ(run->result.status, 0) << run->result.err;
        // Every file by its long name, as "Adding" and the menu show it.
        const std::string adding = c.gfx ? "A\xc3\xb1"
                                           "adiendo "
                                         : "Adding ";
        for (const std::string& n : e2e::shown_names(kList, 78)) {
            EXPECT_NE(std::find(run->lines.begin(), run->lines.end(), adding + n), run->lines.end())
                << n;
        }
        // The file shown is the one started: it reports, and paints the screen blue.
        const auto reports = e2e::events(run->trace, "debug");
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports[0]["text"], "UNCA: started");
        ASSERT_TRUE(run->shot);
        const std::uint8_t* px = run->shot->at(10, 10);
        EXPECT_LE(px[0], 2);
        EXPECT_LE(px[1], 2);
        EXPECT_GE(px[2], 253);
    }
    EXPECT_EQ(console.lines, host.lines);
    // The 64 GB card is an SDXC card, read by block numbers; the others are byte-addressed.
    const bool sdxc = c.card == CardKind::Sdxc64Exfat;
    size_t reads = 0;
    for (const e2e::json& e : e2e::events(host.trace, "ios")) {
        if (e["decoded"].value("cmd", "") == "CMD18 READ_MULTIPLE_BLOCK") {
            ++reads;
            EXPECT_EQ(e["decoded"]["high_capacity"], sdxc);
            EXPECT_EQ(e["decoded"]["arg"].get<u64>(),
                      e["decoded"]["block"].get<u64>() * (sdxc ? 1 : 512));
        }
    }
    EXPECT_GT(reads, 0u);
}

// loader_gfx's menu of long names in the band between its panels: the console build's picture
// is the host build's, pixel for pixel (within the rounding of the colour conversion), and the
// band shows each name's glyphs, cut to its 21 columns.
TEST_P(UsersCardsInLoaderGfx, TheBandIsTheSameInBothBuilds) {
    const Case& c = GetParam();
    const e2e::ExfatCard card = card_of(c.card);
    if (!card.why_not.empty()) {
        GTEST_SKIP() << card.why_not;
    }
    ASSERT_EQ(card.failure, "");
    const std::vector<std::string> names = e2e::card_names(kList);
    const std::string script = "frames 3\npress A\nwait \"->" + names[0] + "\"\nframes 3\nquit\n";
    const SimRun host = boot_test::run_sim({LOADER_GFX}, card.path, script);
    const SimRun console = boot_test::run_sim({CONSOLE_SIM, CONSOLE_LOADER_GFX}, card.path, script);
    ASSERT_EQ(host.result.status, 0) << host.result.err;
    ASSERT_EQ(console.result.status, 0) << console.result.err;
    ASSERT_TRUE(host.shot && console.shot);
    ASSERT_EQ(host.shot->rgb.size(), console.shot->rgb.size());
    int most = 0;
    for (size_t i = 0; i < host.shot->rgb.size(); ++i) {
        most = std::max(most, std::abs(int{host.shot->rgb[i]} - int{console.shot->rgb[i]}));
    }
    EXPECT_LE(most, 2);
    for (size_t k = 0; k < names.size(); ++k) {
        const std::string text = e2e::cut(e2e::font_bytes(names[k]), 21);
        for (size_t i = 0; i < text.size(); ++i) {
            EXPECT_TRUE(e2e::cell_shows(*console.shot, static_cast<int>(k),
                                        static_cast<int>(27 + i),
                                        static_cast<unsigned char>(text[i])))
                << "row " << k << " column " << 27 + i << ": " << text;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(LongNamesAndExfat, UsersCards,
                         testing::Values(Case{CardKind::LongNamesFat32, false},
                                         Case{CardKind::LongNamesFat32, true},
                                         Case{CardKind::Exfat, false}, Case{CardKind::Exfat, true},
                                         Case{CardKind::Sdxc64Exfat, false},
                                         Case{CardKind::Sdxc64Exfat, true}),
                         case_name);
INSTANTIATE_TEST_SUITE_P(LongNamesAndExfat, UsersCardsInLoaderGfx,
                         testing::Values(Case{CardKind::LongNamesFat32, true},
                                         Case{CardKind::Exfat, true},
                                         Case{CardKind::Sdxc64Exfat, true}),
                         case_name);

// An exFAT directory of 999 names of 255 characters, each a whole 255 bytes of UTF-8 to open it
// by: the program list keeps as many as its room holds (each entry 336 bytes: the name with its
// NUL, and its first 79 characters shown, with theirs, in 999 x 256 bytes: 761), lists them, says
// how many it left out, and starts the one chosen.
TEST(ProgramList, HoldsExfatNamesByTheirLengthAndTellsHowManyItLeftOut) {
    const std::string list = e2e::exfat_folder() + "/longest.txt";
    std::vector<std::string> names;
    {
        std::ofstream out(list);
        for (int i = 0; i < 999; ++i) {
            char number[8];
            std::snprintf(number, sizeof number, "%03d", i);
            names.push_back(number + std::string(252, 'n'));
            out << SAMPLE_MEM1 << " " << names.back() << "\n";
        }
    }
    const e2e::ExfatCard& card = e2e::exfat_card(MAKE_EXFAT_CARD, "longest", "64M", list);
    if (!card.why_not.empty()) {
        GTEST_SKIP() << card.why_not;
    }
    ASSERT_EQ(card.failure, "");
    const std::string first = e2e::cut(names[0], 78);
    const SimRun run =
        boot_test::run_sim({LOADER_TEXT}, card.path,
                           "wait \"Press A to continue\"\npress A\nwait \">>" + first +
                               "\"\npress DOWN\npress A\nwait \"Jumping to ep now\"\nquit\n");
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    std::vector<std::string> added;
    for (const std::string& line : run.lines) {
        if (line.starts_with("Adding ")) {
            added.push_back(line.substr(7));
        }
    }
    ASSERT_EQ(added.size(), 761u);
    for (size_t i = 0; i < added.size(); ++i) {
        EXPECT_EQ(added[i], e2e::cut(names[i], 78)) << i;
    }
    EXPECT_NE(std::find(run.lines.begin(), run.lines.end(),
                        "238 more files are not listed: the list holds 761."),
              run.lines.end());
    // The second entry, opened by its whole name.
    EXPECT_NE(
        std::find(run.lines.begin(), run.lines.end(),
                  "Reading " + std::to_string(std::filesystem::file_size(SAMPLE_MEM1)) + " bytes"),
        run.lines.end());
    const auto reports = e2e::events(run.trace, "debug");
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports[0]["text"], "MEM1: started");
}

// A card of 1,001 names (the e2e cards' many.img): listing the 999 the table holds scrolls the
// text console at each name. The console build scrolls by moving the fields' frame buffer a row
// at a time through a frame's room before it, and shows what the host build shows pixel for
// pixel: loader_text's menu, drawn from the foot of the screen, and loader_gfx's logo drawn over
// the text after a file that cannot start (F0000.DOL is empty), each over a moved frame.
struct ManyCase {
    const char* name;
    bool gfx;
    const char* script;
};
void PrintTo(const ManyCase& c, std::ostream* os) {
    *os << c.name;
}
class ManyNames : public testing::TestWithParam<ManyCase> {};

TEST_P(ManyNames, ScrollByMovingTheFrameShownAndShowWhatTheHostBuildShows) {
    const ManyCase& c = GetParam();
    const std::string card = std::string(CARDS_DIR) + "/many.img";
    const SimRun host = boot_test::run_sim({c.gfx ? LOADER_GFX : LOADER_TEXT}, card, c.script);
    const SimRun console = boot_test::run_sim(
        {CONSOLE_SIM, c.gfx ? CONSOLE_LOADER_GFX : CONSOLE_LOADER_TEXT}, card, c.script);
    ASSERT_EQ(host.result.status, 0) << host.result.err;
    ASSERT_EQ(console.result.status, 0) << console.result.err;
    EXPECT_EQ(console.screen, host.screen);
    ASSERT_TRUE(host.shot && console.shot);
    EXPECT_EQ(console.shot->rgb, host.shot->rgb);
    // The top field's first line in the console build: the frame buffer (the highest) and each
    // row of cells of the 480-line frame's room before it, 1280 bytes a line.
    std::vector<u32> tops;
    for (const e2e::json& e : e2e::events(console.trace, "video")) {
        if (e.value("op", "") == "scan_out" && e["enabled"].get<bool>()) {
            tops.push_back(e["top"].get<u32>());
        }
    }
    ASSERT_FALSE(tops.empty());
    const u32 fb = *std::max_element(tops.begin(), tops.end());
    constexpr u32 kRow = 1280 * 16;
    std::vector<u32> rows;
    for (const u32 top : tops) {
        ASSERT_EQ((fb - top) % kRow, 0u) << top;
        rows.push_back((fb - top) / kRow);
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    EXPECT_EQ(rows.size(), 31u);
    EXPECT_EQ(rows.back(), 30u);
    EXPECT_NE(tops.back(), fb) << "the picture at the end is of a moved frame";
}

INSTANTIATE_TEST_SUITE_P(
    Many, ManyNames,
    testing::Values(ManyCase{"LoaderTextMenu", false,
                             "wait \"Press A to continue\"\npress A\nwait \">>F0000.DOL\"\n"
                             "press DOWN\nframes 5\nquit\n"},
                    ManyCase{"LoaderGfxLogoAfterAnEmptyFile", true,
                             "frames 180\npress A\nwait \"->F0000.DOL\"\npress A\nframes 30\n"
                             "quit\n"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
