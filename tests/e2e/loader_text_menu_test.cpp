// loader_text's program list and menu, run headless with the GameCube controller in port 1:
// the listing, the 24-name window and its paging, the cursor at the ends, held buttons, an
// empty list, more files than the table holds, and the selection of the cursor's name.
#include "tests/e2e/loader_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include <ostream>
#include <string>
#include <vector>

namespace {

const std::string kCards = CARDS_DIR;
// Directory order, the reverse of the alphabetical one (cards.cmake).
const std::vector<std::string> kNames24 = e2e::words(NAMES_24);
const std::vector<std::string> kNames25 = e2e::words(NAMES_25);

// The key wait, A, and the first menu on the screen.
std::string to_menu(const std::string& first) {
    return "wait \"Press A to continue\"\npress A\nwait \">>" + first + "\"\n";
}

std::string presses(const std::string& button, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
        s += "press " + button + "\n";
    }
    return s;
}

TEST(ProgramList, ListsEveryFileInDirectoryOrder) {
    const auto run = e2e::run_loader(kCards + "/names25.img", to_menu(kNames25[0]) + "quit\n");
    ASSERT_EQ(run.status, 0) << run.err;
    // Every file, the hidden, system and read-only ones (indices 1 to 3) too, as the kit
    // yields them, not sorted; then the first menu.
    std::string listing = "Press A to continue\nLoading filelist...\n";
    for (const std::string& n : kNames25) {
        listing += "Adding " + n + "\n";
    }
    listing += "\x1b[2J\n";
    EXPECT_NE(run.text.find(listing), std::string::npos) << run.text;
    const auto menus = run.menus();
    ASSERT_EQ(menus.size(), 1u);
    EXPECT_EQ(menus[0], e2e::menu_of(kNames25, 0, 0));
    // The screen shows the menu on its rows, one name a row, and nothing below it.
    const auto& s = run.screen;
    const auto top = std::find(s.begin(), s.end(), menus[0][0]);
    ASSERT_LE(top + 24, s.end());
    EXPECT_EQ(std::vector<std::string>(top, top + 24), menus[0]);
    EXPECT_EQ(std::count(top + 24, s.end(), ""), s.end() - top - 24);
}

TEST(ProgramList, OnlySubdirectoriesGiveAnEmptyMenuWhereANeverSelects) {
    // Give the empty menu 10 frames, press A (nothing may happen), then Down (a redraw).
    const auto run = e2e::run_loader(kCards + "/subdirs.img",
                                     "wait \"Press A to continue\"\npress A\nframes 10\npress "
                                     "A\nframes 10\npress DOWN\nframes 5\nquit\n");
    ASSERT_EQ(run.status, 0) << run.err;
    // No name is added: the directories GAMES and TOOLS, "." and "..", and the file inside
    // GAMES are not files of elf.
    EXPECT_EQ(run.text.find("Adding"), std::string::npos) << run.text;
    const size_t list = run.text.find("Loading filelist...\n");
    ASSERT_NE(list, std::string::npos);
    // The menu is the clear and the two line feeds; A adds nothing to it (no selection, no
    // redraw, no message); Down on the empty list redraws it, empty again.
    EXPECT_EQ(run.text.substr(list + 20), "\x1b[2J\n\n\n\x1b[2J\n\n\n");
    EXPECT_EQ(run.menus(), (std::vector<e2e::Menu>{{}, {}}));
    // Nothing was read for a selection either: the card saw no request after the listing.
    EXPECT_TRUE(run.reads(run.event_of("\x1b[2J\n")).empty());
}

// One key sequence and the (window, cursor) of each menu it draws.
struct MenuWalk {
    const char* name;
    const std::vector<std::string>* names;
    std::string keys; // script lines after the first menu
    std::vector<std::pair<size_t, size_t>> states;
};

// (0, 0), then (0, 1), ..., (0, last): the cursor walking down the first window.
std::vector<std::pair<size_t, size_t>> walk_down(size_t last) {
    std::vector<std::pair<size_t, size_t>> s;
    for (size_t c = 0; c <= last; ++c) {
        s.emplace_back(0, c);
    }
    return s;
}

std::vector<std::pair<size_t, size_t>> operator+(std::vector<std::pair<size_t, size_t>> a,
                                                 const std::vector<std::pair<size_t, size_t>>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<std::pair<size_t, size_t>> walk_up(size_t from) {
    std::vector<std::pair<size_t, size_t>> s;
    for (size_t c = from + 1; c-- > 0;) {
        s.emplace_back(0, c);
    }
    return s;
}

const MenuWalk kWalks[] = {
    // 24 names fill one window: Down on the last (index 23) keeps the cursor and the window
    // and redraws; Up from there moves up one.
    {"TwentyFourNames", &kNames24, presses("DOWN", 24) + presses("UP", 1),
     walk_down(23) + std::vector<std::pair<size_t, size_t>>{{0, 23}, {0, 22}}},
    // With 25, Down from index 23 opens the second window at 24, which shows that one name;
    // Down there stays; Up shows indices 0 to 23 with the cursor on 23; Up to the first
    // name, and Up on it keeps it and redraws.
    {"TwentyFiveNames", &kNames25, presses("DOWN", 25) + presses("UP", 25),
     walk_down(23) + std::vector<std::pair<size_t, size_t>>{{24, 24}, {24, 24}} + walk_up(23) +
         std::vector<std::pair<size_t, size_t>>{{0, 0}}},
    // Up on the first name at once: the cursor stays at 0, the screen is drawn again.
    {"UpOnTheFirstName", &kNames25, presses("UP", 1), {{0, 0}, {0, 0}}},
    // A held button acts once: 30 frames of Down are one press, the next press a second.
    {"HeldButtonActsOnce",
     &kNames25,
     "hold DOWN 30\nframes 5\npress DOWN\n",
     {{0, 0}, {0, 1}, {0, 2}}},
};

void PrintTo(const MenuWalk& w, std::ostream* os) {
    *os << w.name;
}

class MenuKeys : public testing::TestWithParam<MenuWalk> {};

TEST_P(MenuKeys, EachKeyRedrawsTheWindowWithTheCursor) {
    const MenuWalk& w = GetParam();
    const std::string card = w.names->size() == 24 ? "/names24.img" : "/names25.img";
    const auto run =
        e2e::run_loader(kCards + card, to_menu((*w.names)[0]) + w.keys + "frames 5\nquit\n");
    ASSERT_EQ(run.status, 0) << run.err;
    const auto menus = run.menus();
    ASSERT_EQ(menus.size(), w.states.size()) << run.text;
    for (size_t i = 0; i < menus.size(); ++i) {
        const auto [window, cursor] = w.states[i];
        EXPECT_EQ(menus[i], e2e::menu_of(*w.names, window, cursor))
            << "menu " << i << ": window " << window << ", cursor " << cursor;
    }
}

INSTANTIATE_TEST_SUITE_P(Walks, MenuKeys, testing::ValuesIn(kWalks),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProgramList, MoreThan999FilesListTheFirst999AndSaySo) {
    // The card holds F0000.DOL to F1000.DOL in this order (cards.cmake): 1001 files.
    const auto name = [](int i) {
        char s[16];
        std::snprintf(s, sizeof s, "F%04d.DOL", i);
        return std::string(s);
    };
    std::vector<std::string> stored;
    for (int i = 0; i < 999; ++i) {
        stored.push_back(name(i));
    }
    // Down 48 times: the cursor reaches index 48, the third window; Up: back to the second
    // window (from 24, not the first), the cursor on its last name, 47.
    const auto run =
        e2e::run_loader(kCards + "/many.img", to_menu(name(0)) + presses("DOWN", 48) +
                                                  presses("UP", 1) + "frames 5\nquit\n");
    ASSERT_EQ(run.status, 0) << run.err;
    // Exactly the first 999 are added, in order; the two after them are not mentioned.
    std::string listing = "Loading filelist...\n";
    for (const std::string& n : stored) {
        listing += "Adding " + n + "\n";
    }
    listing += "\x1b[2J\n";
    EXPECT_NE(run.text.find(listing), std::string::npos);
    EXPECT_EQ(run.text.find(name(999)), std::string::npos);
    EXPECT_EQ(run.text.find(name(1000)), std::string::npos);
    // Every menu ends with the count of the files left out, after the names.
    const std::string more = "2 more files are not listed: the list holds 999.";
    const auto menus = run.menus();
    ASSERT_EQ(menus.size(), 50u);
    for (size_t i = 0; i < menus.size(); ++i) {
        const size_t cursor = i < 49 ? i : 47;
        e2e::Menu expected = e2e::menu_of(stored, cursor / 24 * 24, cursor);
        expected.push_back(more);
        EXPECT_EQ(menus[i], expected) << "menu " << i;
    }
}

TEST(ProgramList, ATakesTheCursorsNameAndAFailedReadReturnsToTheFirstName) {
    // Down 24 times to the last name, A: it is an empty file, which is refused; A at the key
    // wait gives the menu again.
    const auto run = e2e::run_loader(kCards + "/names25.img",
                                     to_menu(kNames25[0]) + presses("DOWN", 24) +
                                         "press A\nwait \"Press A..\"\npress A\nframes 5\nquit\n");
    ASSERT_EQ(run.status, 0) << run.err;
    const auto menus = run.menus();
    ASSERT_EQ(menus.size(), 26u);
    EXPECT_EQ(menus[24], e2e::menu_of(kNames25, 24, 24));
    // The path is "elf/" and the name of the cursor's slot.
    // The first selection ends the Wii Remote session first.
    const std::vector<std::string> after_selection = {
        "[INFO] wiiuse clean up...\nerror: elf/" + kNames25[24] + " is empty.", "Press A.."};
    const size_t selected = run.text.find("\x1b[2J\n>>" + kNames25[24] + "\n\n\n");
    ASSERT_NE(selected, std::string::npos);
    EXPECT_NE(
        run.text.find("\n\n\n" + after_selection[0] + "\n" + after_selection[1] + "\n", selected),
        std::string::npos)
        << run.text;
    // Back in the menu: the first window, the cursor on the first name.
    EXPECT_EQ(menus[25], e2e::menu_of(kNames25, 0, 0));
}

} // namespace
