// loader_gfx run headless from its splash to the hand-over: the logo and the panels in
// screenshots sampled at known pixels, the Bluetooth reset before every mount attempt, the
// failure messages, the 30-name menu with its paging, marks and Reset-button direction, Z's fixed
// program, the two line counts of the TV modes, a failed read and the hand-over's order.
#include "tests/e2e/demo_names.h"
#include "tests/e2e/loader_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

namespace {

const std::string kCards = CARDS_DIR;
const std::vector<std::string> kNames31 = e2e::words(NAMES_31);
using e2e::kDemoNames;

// Where the simulated console puts the loader's static I/O buffers, the Bluetooth reset's
// among them (in the loader's own region above its image).
constexpr unsigned kIoBuffers = 0x80E00000;
constexpr unsigned kIoBuffersSize = 0x4000;

constexpr const char* kController = "/dev/usb/oh1/57e/305";

// The IOS requests to the Bluetooth controller's device, in order.
std::vector<e2e::json> controller_requests(const e2e::LoaderRun& run) {
    std::vector<e2e::json> out;
    for (const auto& [i, e] : run.of("ios")) {
        if (e.value("path", "") == kController) {
            out.push_back(e);
        }
    }
    return out;
}

// The two lines of the Bluetooth reset of mount attempt n (from 0), with the descriptor that
// attempt's open returned.
std::string reset_lines(const e2e::LoaderRun& run, size_t n) {
    const auto requests = controller_requests(run);
    if (requests.size() < 3 * (n + 1)) {
        return "(no reset " + std::to_string(n) + ")";
    }
    return "Shutting down wiimote\nfd = " + std::to_string(requests[3 * n]["result"].get<int>()) +
           "\n";
}

e2e::LoaderRun run_gfx(const std::string& card, const std::string& script,
                       e2e::RunOptions options = {}) {
    options.program = LOADER_GFX;
    return e2e::run_loader(card, script, options);
}

// One name of a drawn menu: its console row and whether it carries the cursor's marks.
struct Entry {
    unsigned row;
    std::string name;
    bool marked;
    bool operator==(const Entry&) const = default;
};
using Screen = std::vector<Entry>;

std::ostream& operator<<(std::ostream& os, const Entry& e) {
    return os << e.row << ":" << (e.marked ? "->" : "  ") << e.name;
}

// Every menu the program drew, from the console text: after each clear, the names placed by
// their cursor sequences, with the blanks and the closing mark the redraw writes.
std::vector<Screen> menus(const std::string& text) {
    static const std::regex entry(
        "\x1b\\[(\\d+);33H(?:->(\\S+) {11}\x1b\\[\\1;47H<-|  (\\S+) {10})");
    std::vector<Screen> out;
    const std::string clear = "\x1b[2J";
    for (size_t at = text.find(clear); at != std::string::npos;) {
        const size_t next = text.find(clear, at + clear.size());
        const std::string body = text.substr(at, next == std::string::npos ? next : next - at);
        Screen s;
        for (std::sregex_iterator i(body.begin(), body.end(), entry), end; i != end; ++i) {
            const bool marked = (*i)[2].matched;
            s.push_back({static_cast<unsigned>(std::stoul((*i)[1])),
                         marked ? (*i)[2].str() : (*i)[3].str(), marked});
        }
        out.push_back(s);
        at = next;
    }
    return out;
}

// The menu of names with its window at window and the cursor at cursor, from console row top.
Screen menu_of(const std::vector<std::string>& names, size_t window, size_t cursor, unsigned top) {
    Screen s;
    for (size_t k = window; k < window + 30 && k < names.size(); ++k) {
        s.push_back({static_cast<unsigned>(k - window) + top, names[k], k == cursor});
    }
    return s;
}

// The splash ended by A, then the first menu on the screen.
std::string to_menu(const std::string& first) {
    return "frames 3\npress A\nwait \"->" + first + "\"\n";
}

std::string repeat(const std::string& line, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
        s += line + "\n";
    }
    return s;
}

// A screenshot's pixel is the colour of the drawing, up to the rounding of the two conversions
// and the shared chroma of a pixel pair.
void expect_colour(const e2e::Image& image, unsigned x, unsigned y, int r, int g, int b) {
    const std::uint8_t* p = image.at(x, y);
    EXPECT_LE(std::abs(p[0] - r) + std::abs(p[1] - g) + std::abs(p[2] - b), 9)
        << "(" << x << ", " << y << ") is " << int(p[0]) << " " << int(p[1]) << " " << int(p[2]);
}

TEST(GfxSplash, ShowsTheLogoAndWaitsForAKey) {
    const auto run = run_gfx(DEMO_CARD, "frames 20\nquit\n", {.screenshot = true});
    ASSERT_EQ(run.status, 0) << run.err;
    // Nothing before the splash but its line feed; no mount while it waits.
    EXPECT_EQ(run.text, "\n");
    EXPECT_GE(run.of("vsync").size(), 20u);
    const auto& image = run.screenshot;
    ASSERT_TRUE(image);
    // logo.svg: the card's white edge, blue body, gold contacts and yellow start mark, and the
    // gold letters under it (the P's first row, the N's last), all right of pixel 400; the
    // transparent canvas shows the console's black, left of the logo and right of it.
    expect_colour(*image, 406, 150, 0xff, 0xff, 0xff);
    expect_colour(*image, 460, 220, 0x1e, 0x5f, 0xb4);
    expect_colour(*image, 436, 70, 0xe0, 0xb0, 0x3c);
    expect_colour(*image, 450, 164, 0xff, 0xd2, 0x3c);
    expect_colour(*image, 410, 244, 0xf2, 0xc9, 0x4c);
    expect_colour(*image, 510, 468, 0xf2, 0xc9, 0x4c);
    for (const unsigned y : {50u, 164u, 300u, 470u}) {
        expect_colour(*image, 300, y, 0, 0, 0);
        expect_colour(*image, 396, y, 0, 0, 0);
        expect_colour(*image, 560, y, 0, 0, 0);
    }
}

struct SplashKey {
    const char* name;
    std::string lines;
    // The cursors of the menus drawn: a Reset button still down at the menu's first scan is
    // released at the next frame, and its release moves the cursor one name down.
    std::vector<size_t> cursors;
};
void PrintTo(const SplashKey& k, std::ostream* os) {
    *os << k.name;
}
class GfxSplashEnds : public testing::TestWithParam<SplashKey> {};

TEST_P(GfxSplashEnds, ThenTheResetAndTheMountAndTheList) {
    const auto run = run_gfx(DEMO_CARD, "frames 5\n" + GetParam().lines + "wait \"->MEM1.ELF\"\n" +
                                            "frames 3\nquit\n");
    ASSERT_EQ(run.status, 0) << run.err;
    std::string listing = "\n" + reset_lines(run, 0) + "Cargando lista de archivos...\n";
    for (const std::string& n : kDemoNames) {
        listing += "A\xc3\xb1"
                   "adiendo " +
                   n + "\n";
    }
    EXPECT_EQ(run.text.substr(0, listing.size()), listing);
    const auto m = menus(run.text);
    ASSERT_EQ(m.size(), GetParam().cursors.size());
    for (size_t i = 0; i < m.size(); ++i) {
        EXPECT_EQ(m[i], menu_of(kDemoNames, 0, GetParam().cursors[i], 0)) << i;
    }
}

TEST(GfxMount, WithoutTheControllerTheMountFollows) {
    // No Bluetooth controller: the open fails with -6 (no such device), the descriptor is
    // printed, the control transfer and the close go to it all the same and fail, and the card
    // is mounted and listed.
    const auto run = run_gfx(DEMO_CARD, "frames 3\npress A\nwait \"->MEM1.ELF\"\nquit\n",
                             {.simulator = {"--bt-fault", "absent"}});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string start = "\nShutting down wiimote\nfd = -6\nCargando lista de archivos...\n";
    EXPECT_EQ(run.text.substr(0, start.size()), start);
    std::vector<std::string> requests;
    for (const auto& [i, e] : run.of("ios")) {
        if (e.value("path", "") == kController || e.value("fd", 0) == -6) {
            requests.push_back(e["op"].get<std::string>() + " " +
                               std::to_string(e["result"].get<int>()));
        }
    }
    EXPECT_EQ(requests, (std::vector<std::string>{"open -6", "ioctlv -4", "close -4"}));
}

INSTANTIATE_TEST_SUITE_P(Keys, GfxSplashEnds,
                         testing::Values(SplashKey{"A", "press A\n", {0}},
                                         SplashKey{"ResetButton", "reset 1\n", {0, 1}}),
                         [](const auto& info) { return std::string(info.param.name); });

struct MountFailure {
    const char* name;
    std::string card;
    std::string message;
    std::vector<std::string> faults{};
};
void PrintTo(const MountFailure& f, std::ostream* os) {
    *os << f.name;
}
class GfxMountLoop : public testing::TestWithParam<MountFailure> {};

TEST_P(GfxMountLoop, EveryAttemptResetsTheControllerFirst) {
    const MountFailure& f = GetParam();
    const auto run = run_gfx(f.card,
                             "frames 2\npress A\nframes 4\npress A\nframes 4\npress A\n"
                             "frames 4\nquit\n",
                             {.faults = f.faults, .dump = {{kIoBuffers, kIoBuffersSize}}});
    ASSERT_EQ(run.status, 0) << run.err;
    std::string attempts;
    for (size_t n = 0; n < 3; ++n) {
        attempts += "\n" + reset_lines(run, n) + f.message;
    }
    EXPECT_EQ(run.text, attempts + "\n");
    // The same request every time: the controller's device opened with mode 2, then one control
    // transfer through the one vector table, six input vectors and one in/out of 1, 1, 2, 2, 2,
    // 1 and 3 bytes, which the controller takes as HCI Reset, then the close.
    const auto bt = controller_requests(run);
    ASSERT_EQ(bt.size(), 9u);
    for (size_t a = 0; a < 3; ++a) {
        EXPECT_EQ(bt[a * 3]["op"], "open");
        EXPECT_EQ(bt[a * 3]["mode"], 2);
        EXPECT_GE(bt[a * 3]["result"], 0);
        const e2e::json& v = bt[a * 3 + 1];
        EXPECT_EQ(v["op"], "ioctlv");
        EXPECT_EQ(v["request"], 0);
        EXPECT_EQ(v["argv"], bt[1]["argv"]);
        EXPECT_EQ(v["decoded"].value("command", ""), "HCI_Reset") << v;
        EXPECT_EQ(v["decoded"].value("status", -1), 0) << v;
        EXPECT_EQ(v["result"], 3) << v;
        std::vector<unsigned> lens;
        std::string bytes;
        for (const auto* list : {&v["in"], &v["io"]}) {
            for (const auto& b : *list) {
                const unsigned addr = b["addr"];
                const unsigned len = b["len"];
                lens.push_back(len);
                ASSERT_GE(addr, kIoBuffers);
                ASSERT_LE(addr - kIoBuffers + len, kIoBuffersSize);
                bytes += run.dumps.at(kIoBuffers).substr(addr - kIoBuffers, len);
            }
        }
        EXPECT_EQ(lens, (std::vector<unsigned>{1, 1, 2, 2, 2, 1, 3})) << a;
        // The bytes at those addresses when the run ended: 20, 00, 00 00, 00 00, 03 00, 00 and
        // the HCI Reset packet 03 0C 00.
        EXPECT_EQ(bytes, std::string("\x20\x00\x00\x00\x00\x00\x03\x00\x00\x03\x0c\x00", 12));
        EXPECT_EQ(bt[a * 3 + 2]["op"], "close");
        EXPECT_EQ(bt[a * 3 + 2]["fd"], bt[a * 3]["result"]);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Failures, GfxMountLoop,
    testing::Values(MountFailure{"NoFatVolume", kCards + "/nofat.img",
                                 "El 'f_opendir()' fall\xc3\xb3 por 11. El ELF existe? \n"},
                    MountFailure{"NoElfDirectory", kCards + "/noelf.img",
                                 "El 'f_opendir()' fall\xc3\xb3 por 2. El ELF existe? \n"},
                    MountFailure{"NoCard",
                                 DEMO_CARD,
                                 "El 'f_opendir()' fall\xc3\xb3 por 1. El ELF existe? \n",
                                 {"no-card"}}),
    [](const auto& info) { return std::string(info.param.name); });

// One key sequence on the 31-name card and the (window, cursor) of each menu it draws.
struct Walk {
    const char* name;
    std::string keys;
    std::vector<std::pair<size_t, size_t>> states;
};
void PrintTo(const Walk& w, std::ostream* os) {
    *os << w.name;
}

std::vector<std::pair<size_t, size_t>> down_to(size_t last) {
    std::vector<std::pair<size_t, size_t>> s;
    for (size_t c = 0; c <= last; ++c) {
        s.emplace_back(c / 30 * 30, c);
    }
    return s;
}

const Walk kWalks[] = {
    // Down from index 29 opens the window at 30: one name on row 2 with both marks; Down there
    // stays (and turns the Reset button up); Up shows indices 0 to 29 with the cursor on 29.
    {"PagingBothWays", repeat("press DOWN", 31) + "press UP\n",
     [] {
         auto s = down_to(30);
         s.insert(s.end(), {{30, 30}, {0, 29}});
         return s;
     }()},
    // Down on the last name turns the Reset button's taps upward; Up on the first turns them
    // down again.
    {"EndsTurnTheResetButton",
     repeat("press DOWN", 31) + "reset 3\nframes 3\nreset 3\nframes 3\n" + repeat("press UP", 29) +
         "press UP\nreset 3\nframes 3\n",
     [] {
         auto s = down_to(30);
         s.insert(s.end(), {{30, 30}, {0, 29}, {0, 28}});
         for (size_t c = 28; c-- > 0;) {
             s.emplace_back(0, c);
         }
         s.insert(s.end(), {{0, 0}, {0, 0}, {0, 1}});
         return s;
     }()},
    // Held, Down moves at once and again 24 frames later, then every 4 frames.
    {"HeldDownRepeats", "hold DOWN 33\nframes 3\n", {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}}},
};

class GfxMenu : public testing::TestWithParam<Walk> {};

TEST_P(GfxMenu, EachMoveRedrawsTheWindowBetweenThePanels) {
    const Walk& w = GetParam();
    // The 528-line mode: the console has 33 rows and the window its rows 2 to 31.
    const auto run =
        run_gfx(kCards + "/names31.img", to_menu(kNames31[0]) + w.keys + "frames 5\nquit\n",
                {.simulator = {"--tv", "pal"}});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto m = menus(run.text);
    ASSERT_EQ(m.size(), w.states.size()) << run.text;
    for (size_t i = 0; i < m.size(); ++i) {
        const auto [window, cursor] = w.states[i];
        EXPECT_EQ(m[i], menu_of(kNames31, window, cursor, 2))
            << "menu " << i << ": window " << window << ", cursor " << cursor;
    }
}

INSTANTIATE_TEST_SUITE_P(Walks, GfxMenu, testing::ValuesIn(kWalks),
                         [](const auto& info) { return std::string(info.param.name); });

// The rows of the screen at the end, from row first: the names and marks of a menu.
std::vector<std::string> rows_of(const Screen& s) {
    std::vector<std::string> out;
    for (const Entry& e : s) {
        std::string line(33, ' ');
        line += e.marked ? "->" + e.name : "  " + e.name;
        if (e.marked) {
            line.resize(47, ' ');
            line += "<-";
        }
        out.push_back(line);
    }
    return out;
}

struct Lines {
    const char* name;
    const char* tv;
    unsigned first_row; // where the window's first name is left on the screen
};
void PrintTo(const Lines& l, std::ostream* os) {
    *os << l.name;
}
class GfxFullWindow : public testing::TestWithParam<Lines> {};

TEST_P(GfxFullWindow, ShowsEveryNameOnItsOwnRowWithThePanelsIntact) {
    const Lines& l = GetParam();
    const auto run = run_gfx(kCards + "/names31.img", to_menu(kNames31[0]) + "frames 5\nquit\n",
                             {.screenshot = true, .simulator = {"--tv", l.tv}});
    ASSERT_EQ(run.status, 0) << run.err;
    // 528 lines: the window is written on rows 2 to 31, and the two closing line feeds scroll
    // it up one row. 480 lines: the window fills the 30 rows, and nothing scrolls.
    const auto rows = rows_of(menu_of(kNames31, 0, 0, 0));
    ASSERT_GE(run.screen.size(), l.first_row + 30);
    EXPECT_EQ(std::vector<std::string>(run.screen.begin() + l.first_row,
                                       run.screen.begin() + l.first_row + 30),
              rows);
    const auto& image = run.screenshot;
    ASSERT_TRUE(image);
    // b1.svg and b2.svg: the navy ground, the gold edges by the menu, a blue disc on the left and
    // a green square on the right, down to the frame buffer's last row.
    for (const unsigned y : {10u, 250u, std::min(image->height, 500u) - 1}) {
        expect_colour(*image, 30, y, 0x10, 0x2a, 0x43);
        expect_colour(*image, 190, y, 0xf2, 0xc9, 0x4c);
        expect_colour(*image, 408, y, 0xf2, 0xc9, 0x4c);
        expect_colour(*image, 570, y, 0x10, 0x2a, 0x43);
    }
    expect_colour(*image, 100, 180, 0x2f, 0x80, 0xed);
    expect_colour(*image, 500, 180, 0x27, 0xae, 0x60);
    // The band between the panels is the console's: black around the names.
    expect_colour(*image, 210, 100, 0, 0, 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, GfxFullWindow,
                         testing::Values(Lines{"Ntsc480", "ntsc", 0}, Lines{"Mpal480", "mpal", 0},
                                         Lines{"Pal528", "pal", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GfxChoice, FailedReadShowsTheSplashThenTheMenuFromItsFirstName) {
    // G02.DOL is empty: refused before it is read.
    const auto run = run_gfx(kCards + "/names31.img",
                             to_menu(kNames31[0]) + "press DOWN\npress DOWN\npress A\nframes 10\n"
                                                    "press A\nframes 5\nquit\n");
    ASSERT_EQ(run.status, 0) << run.err;
    const auto m = menus(run.text);
    ASSERT_EQ(m.size(), 4u);
    EXPECT_EQ(m[2], menu_of(kNames31, 0, 2, 0));
    EXPECT_EQ(m[3], menu_of(kNames31, 0, 0, 0));
    EXPECT_NE(run.text.find("error: elf/G02.DOL est\xc3\xa1 vac\xc3\xado.\n"), std::string::npos);
}

// Lit pixels in the rectangle [x0, x1) x [y0, y1) of image: the console's white.
unsigned bright(const e2e::Image& image, unsigned x0, unsigned x1, unsigned y0, unsigned y1) {
    unsigned n = 0;
    for (unsigned y = y0; y < y1; ++y) {
        for (unsigned x = x0; x < x1; ++x) {
            const std::uint8_t* p = image.at(x, y);
            n += p[0] > 200 && p[1] > 200 && p[2] > 200 ? 1 : 0;
        }
    }
    return n;
}

TEST(GfxChoice, AMessageAfterAFullWindowStartsOnARowOfItsOwn) {
    // 480 lines: the window's 30 names fill the console's rows; G00.DOL, the first, is empty.
    const auto run =
        run_gfx(kCards + "/names31.img", to_menu(kNames31[0]) + "press A\nframes 10\nquit\n",
                {.screenshot = true});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(run.screen.size(), 30u);
    // The list scrolled up for it: the message has its row, the last name the row before.
    const auto message = std::find(run.screen.begin(), run.screen.end(),
                                   "error: elf/G00.DOL est\xc3\xa1 vac\xc3\xado.");
    ASSERT_NE(message, run.screen.end()) << run.screen.back();
    ASSERT_NE(message, run.screen.begin());
    EXPECT_EQ(*(message - 1), std::string(35, ' ') + kNames31[29]);
    const unsigned row = static_cast<unsigned>(message - run.screen.begin());
    // And the logo over the splash leaves it readable: the row's text is all lit, left of it.
    ASSERT_TRUE(run.screenshot);
    EXPECT_GT(bright(*run.screenshot, 0, 8 * 30, row * 16, row * 16 + 16), 150u);
}

struct NoteCase {
    const char* name;
    const char* tv;
    std::string keys;  // after the first menu
    bool every_redraw; // whether every menu drawn has the note, or only the last page's
    std::vector<std::pair<unsigned, std::string>> note; // its rows, as the screen shows them
    unsigned x0, x1, y0, y1;                            // where the screenshot shows it
};
void PrintTo(const NoteCase& c, std::ostream* os) {
    *os << c.name;
}
class GfxOmittedNote : public testing::TestWithParam<NoteCase> {};

TEST_P(GfxOmittedNote, StandsUnderTheNamesAfterEveryRedrawWhereThePanelsLeaveItVisible) {
    // The card holds F0000.DOL to F1000.DOL: 999 in the list, 2 left out.
    const NoteCase& c = GetParam();
    const auto run =
        run_gfx(kCards + "/many.img", to_menu("F0000.DOL") + c.keys + "frames 5\nquit\n",
                {.screenshot = true, .simulator = {"--tv", c.tv}});
    ASSERT_EQ(run.status, 0) << run.err;
    for (const auto& [row, text] : c.note) {
        ASSERT_GT(run.screen.size(), row);
        EXPECT_EQ(run.screen[row], text) << row;
    }
    // Drawn after every redraw, the last one included, and shown after the frames of panels.
    const size_t clears =
        std::count_if(run.console_events.begin(), run.console_events.end(), [&](size_t i) {
            return run.trace[i]["text"].get<std::string>().find("\x1b[2J") == 0;
        });
    size_t notes = 0;
    for (size_t at = run.text.find("caben en la lista de 999."); at != std::string::npos;
         at = run.text.find("caben en la lista de 999.", at + 1)) {
        ++notes;
    }
    EXPECT_GE(notes, 1u);
    if (c.every_redraw) {
        EXPECT_EQ(notes, clears);
    } else {
        EXPECT_LT(notes, clears);
    }
    ASSERT_TRUE(run.screenshot);
    EXPECT_GT(bright(*run.screenshot, c.x0, c.x1, c.y0, c.y1), 150u);
}

INSTANTIATE_TEST_SUITE_P(Modes, GfxOmittedNote,
                         testing::Values(
                             // 528 lines: on the last row, below the panels, in one line.
                             NoteCase{"Pal528FirstPage",
                                      "pal",
                                      "",
                                      1,
                                      {{32, "2 archivos m\xc3\xa1s no caben en la lista de 999."}},
                                      0,
                                      344,
                                      512,
                                      528},
                             // 480 lines: a full window leaves no row; the last page's 9 names
                             // leave rows, and the note stands in the band between the panels.
                             NoteCase{"Ntsc480LastPage",
                                      "ntsc",
                                      "hold DOWN 5200\nwait \"->F0998.DOL\" 100\n",
                                      0,
                                      {{10, std::string(25, ' ') + "2 archivos m\xc3\xa1s no"},
                                       {11, std::string(25, ' ') + "caben en la lista de 999."}},
                                      200,
                                      400,
                                      160,
                                      192}),
                         [](const auto& info) { return std::string(info.param.name); });

struct Fixed {
    const char* name;
    std::string card;
    std::string first; // the card's first name
    std::string keys;
    bool loads;
};
void PrintTo(const Fixed& f, std::ostream* os) {
    *os << f.name;
}
class GfxFixedProgram : public testing::TestWithParam<Fixed> {};

TEST_P(GfxFixedProgram, ZLoadsItWhateverNameIsUnderTheCursor) {
    const Fixed& f = GetParam();
    const auto run = run_gfx(f.card, to_menu(f.first) + "press DOWN\n" + f.keys +
                                         "frames 10\npress A\nframes 5\nquit\n");
    ASSERT_EQ(run.status, 0) << run.err;
    if (f.loads) {
        // RESET.ELF is the second bank's sample: read whole and started.
        EXPECT_NE(run.text.find("Imagen ELF encontrada.\n"), std::string::npos) << run.text;
        const auto h = run.of("handover");
        ASSERT_EQ(h.size(), 1u);
        EXPECT_EQ(h[0].second["entry"], 0x91000000u);
        return;
    }
    // Without the file: the failure, the splash, and then the menu from its first name; A
    // there reads the name under the cursor, not the fixed path again.
    EXPECT_NE(run.text.find("error: f_stat() fall\xc3\xb3 :/\n"), std::string::npos) << run.text;
    EXPECT_NE(run.text.find("error: elf/G00.DOL est\xc3\xa1 vac\xc3\xado.\n"), std::string::npos)
        << run.text;
    EXPECT_TRUE(run.of("handover").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Keys, GfxFixedProgram,
    testing::Values(Fixed{"WithTheFile", kCards + "/zov.img", "EMPTY.DOL", "press Z\n", true},
                    Fixed{"ZAndA", kCards + "/zov.img", "EMPTY.DOL", "press A+Z\n", true},
                    Fixed{"DemoCard", DEMO_CARD, "MEM1.ELF", "press Z\n", true},
                    Fixed{"WithoutTheFile", kCards + "/names31.img", "G00.DOL",
                          "press Z\nframes 10\npress A\nwait \"->G00.DOL\"\n", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GfxChoice, HeldResetChoosesAgainAfterAFailedLoadUntilItsRelease) {
    // G00.DOL is empty. Held, the Reset button chooses it at the 92nd scan that sees it down; the
    // read fails, the splash ends at once while the button is down, and the menu chooses again
    // at its first pass, for as long as the button is held. After the release the splash waits
    // for A, and the release, seen at the menu's first scan, moves the cursor down one name.
    const auto run =
        run_gfx(kCards + "/names31.img", to_menu(kNames31[0]) + "reset 150\nframes 5\npress A\n"
                                                                "frames 5\nquit\n");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string refused = "error: elf/G00.DOL est\xc3\xa1 vac\xc3\xado.\n";
    size_t failures = 0;
    for (size_t at = run.text.find(refused); at != std::string::npos;
         at = run.text.find(refused, at + 1)) {
        ++failures;
    }
    // One choice a frame from the 92nd to the 150th frame of the hold.
    EXPECT_GE(failures, 50u);
    EXPECT_LE(failures, 60u);
    const auto m = menus(run.text);
    ASSERT_EQ(m.size(), failures + 2);
    EXPECT_EQ(m[m.size() - 2], menu_of(kNames31, 0, 0, 0));
    EXPECT_EQ(m.back(), menu_of(kNames31, 0, 1, 0));
}

TEST(GfxHandOver, ClosesIosBeforeInterruptsAndFlushesOnAfterAReturn) {
    const auto run = run_gfx(DEMO_CARD, to_menu("MEM1.ELF") + "press A\nframes 30\nquit\n",
                             {.entry_returns = true});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string end = "IOS_ShutdownSubsystems() done\n_CPU_ISR_Disable() done\n"
                            "__exception_closeall() done. Jumping to ep now...\n"
                            "binaries really shouldn't return here...\n";
    ASSERT_GE(run.text.size(), end.size());
    EXPECT_EQ(run.text.substr(run.text.size() - end.size()), end);
    const size_t entry = run.text.rfind("entry point: 0x80004000\n");
    EXPECT_EQ(entry + 24, run.text.size() - end.size()) << run.text;
    // In the trace: the platform's IOS services closed before the machine state loses its
    // interrupt enable; at the call, interrupts off, vectors closed, no descriptor open.
    const auto handover = run.of("handover");
    ASSERT_EQ(handover.size(), 1u);
    const e2e::json& h = handover[0].second;
    EXPECT_EQ(h["ee"], false);
    EXPECT_EQ(h["vectors_closed"], true);
    EXPECT_EQ(h["open_fds"], 0);
    size_t last_close = 0;
    for (const auto& [i, e] : run.of("ios")) {
        if (e["op"] == "close" && i < handover[0].first) {
            last_close = i;
        }
    }
    const auto msr = run.of("msr");
    ASSERT_FALSE(msr.empty());
    EXPECT_LT(last_close, msr.front().first);
    // After the return: the saved state back (interrupts on), then a flush and a retrace per
    // frame, with no blit in between (the screen stays as the hand-over left it).
    EXPECT_EQ(msr.back().second["msr"].get<unsigned>() & 0x8000u, 0x8000u);
    size_t flushes = 0;
    size_t vsyncs = 0;
    for (size_t i = handover[0].first; i < run.trace.size(); ++i) {
        const e2e::json& e = run.trace[i];
        flushes += e.value("ev", "") == "video" && e.value("op", "") == "flush";
        vsyncs += e.value("ev", "") == "vsync";
    }
    EXPECT_GE(vsyncs, 30u);
    EXPECT_GE(flushes + 1, vsyncs);
}

} // namespace
