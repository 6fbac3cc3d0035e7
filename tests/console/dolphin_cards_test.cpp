// Both loaders for the console in Dolphin, on the cards users have: the FAT32 card with long
// names that mtools wrote, and an exFAT card of 64 GB as sold (sparse), which Dolphin's SD slot
// takes as a high-capacity card (as it takes any size up to 2 TiB, measured). Each lists its
// files by their long names, the entry chosen starts the file shown, and Dolphin shows the text
// both builds show in the simulated console.
#include "tests/console/dolphin_fixture.h"
#include "tests/e2e/card_names.h"
#include "tests/e2e/exfat_cards.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace {

using console_test::joined;
using console_test::Runs;

const std::string kList = std::string(CARDS_DIR) + "/longnames.txt";

constexpr const char* kJump = "__exception_closeall() done. Jumping to ep now...";

// The lines from the first key wait (loader_text's Wii Remote session before it differs between
// the machines) up to the jump into the started program.
std::string to_jump(const std::vector<std::string>& lines) {
    const auto from = std::find(lines.begin(), lines.end(), "Press A to continue");
    const auto jump = std::find(lines.begin(), lines.end(), kJump);
    return joined(
        {from == lines.end() ? lines.begin() : from, jump == lines.end() ? jump : jump + 1});
}

struct Case {
    bool exfat;
    bool gfx;
};
void PrintTo(const Case& c, std::ostream* os) {
    *os << (c.exfat ? "64 GB exFAT" : "FAT32") << (c.gfx ? " loader_gfx" : " loader_text");
}
class DolphinCards : public testing::TestWithParam<Case> {};

TEST_P(DolphinCards, ListByLongNamesAndStartTheChosenProgram) {
    const Case& c = GetParam();
    std::string card = std::string(CARDS_DIR) + "/longnames.img";
    if (c.exfat) {
        const e2e::ExfatCard& exfat =
            e2e::exfat_card(MAKE_EXFAT_CARD, "sdxc64", "64000000000", kList);
        if (!exfat.why_not.empty()) {
            GTEST_SKIP() << exfat.why_not;
        }
        ASSERT_EQ(exfat.failure, "");
        card = exfat.path;
    }
    // The second file, "snes9x_gx_emulator.v1.2.dol": on FAT opened by its 8.3 name, on exFAT by
    // its long one.
    const std::vector<std::string> names = e2e::shown_names(kList, c.gfx ? 21 : 78);
    const std::string script = c.gfx ? "frames 120\npress A\nwait \"->" + names[0] +
                                           "\"\npress DOWN\nwait \"->" + names[1] +
                                           "\"\npress A\nwait \"Jumping to ep now\"\nquit\n"
                                     : "wait \"Press A to continue\"\npress A\nwait \">>" +
                                           names[0] + "\"\npress DOWN\nwait \">>" + names[1] +
                                           "\"\npress A\nwait \"Jumping to ep now\"\nquit\n";
    const Runs r =
        c.gfx ? console_test::run_three(CONSOLE_LOADER_GFX, SIM_LOADER_GFX, card, script)
              : console_test::run_three(CONSOLE_LOADER_TEXT, SIM_LOADER_TEXT, card, script);
    console_test::expect_same_text(r, to_jump);
    const std::string text = to_jump(r.dolphin_lines);
    const std::string adding = c.gfx ? "A\xc3\xb1"
                                       "adiendo "
                                     : "Adding ";
    for (const std::string& n : e2e::shown_names(kList, 78)) {
        EXPECT_NE(text.find(adding + n + "\n"), std::string::npos) << n << "\n" << text;
    }
    EXPECT_NE(text.find("entry point: 0x91000000\n"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with(std::string(kJump) + "\n")) << text;
}

INSTANTIATE_TEST_SUITE_P(LongNamesAndExfat, DolphinCards,
                         testing::Values(Case{false, false}, Case{false, true}, Case{true, false},
                                         Case{true, true}),
                         [](const testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.exfat ? "Sdxc64Exfat" : "Fat32") +
                                    (info.param.gfx ? "_LoaderGfx" : "_LoaderText");
                         });

} // namespace
