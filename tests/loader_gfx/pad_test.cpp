// loader_gfx's scan of the controller in port 1 and the Reset button, scan by scan on the
// simulated console, read through the menu's key events.
#include "loader_gfx/pad.h"
#include "platform/pad.h"
#include "sim/machine.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

// What is down at one scan, held for a number of scans.
struct Hold {
    u16 buttons;
    bool reset;
    int scans;
};

// The menu's event at each scan, in its order of precedence: 'c' choose, 'd' down, 'u' up, '.'
// none.
std::string events(const std::vector<Hold>& holds, u8 direction = 0) {
    sim::Machine m;
    sim::MachineScope scope(m);
    pad_test_reset(); // the scan state as at power-on
    PAD_Init();
    reset_direction = direction;
    std::string out;
    for (const Hold& h : holds) {
        for (int i = 0; i < h.scans; ++i) {
            m.input().set(0, h.buttons);
            m.input().set_reset(h.reset);
            PAD_ScanPads();
            Scan_Pad_Tolvane();
            out += choose_requested()      ? 'c'
                   : move_down_requested() ? 'd'
                   : move_up_requested()   ? 'u'
                                           : '.';
        }
    }
    return out;
}

// c at each 1-based scan of at, '.' elsewhere, n scans.
std::string at(int n, char c, std::vector<int> scans) {
    std::string s(static_cast<size_t>(n), '.');
    for (const int i : scans) {
        s[static_cast<size_t>(i - 1)] = c;
    }
    return s;
}

struct Case {
    const char* name;
    std::vector<Hold> holds;
    u8 direction;
    std::string expected;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

constexpr u16 kDown = PAD_BUTTON_DOWN;
constexpr u16 kUp = PAD_BUTTON_UP;

const Case kCases[] = {
    // One move at the press, none for the next 24 scans, the 26th scan of the hold and every
    // fifth after it.
    {"DownHeld", {{kDown, false, 45}}, 0, at(45, 'd', {1, 26, 31, 36, 41})},
    // Up straight into Down: the timer runs on, so Down repeats when the running count next
    // reaches a multiple of 5 above 20 (scan 26 of the whole hold), not 25 scans after its press.
    {"UpHeldStraightIntoDown",
     {{kUp, false, 10}, {kDown, false, 22}},
     0,
     at(10, 'u', {1}) + at(22, 'd', {1, 16, 21})},
    // Both held: the timer counts and Down's repeat wins.
    {"UpAndDownTogether", {{kUp | kDown, false, 31}}, 0, at(31, 'd', {1, 26, 31})},
    // The first scan that sees the Reset button down arms it; 91 more scans down choose, at the
    // 92nd, and go on choosing while it is held.
    {"ResetHeld91ScansAfterArming", {{0, true, 93}}, 0, std::string(91, '.') + "cc"},
    // Released after 90 scans down: no choice, one move at the release, in the direction set.
    {"ResetReleasedBeforeTheLongPress",
     {{0, true, 91}, {0, false, 3}},
     0,
     std::string(91, '.') + "d.."},
    {"ResetReleaseMovesUpWhenTurned", {{0, true, 5}, {0, false, 2}}, 1, ".....u."},
    // A and Z-free presses: A newly pressed chooses once; held, it does not choose again.
    {"AChoosesOnItsPress", {{PAD_BUTTON_A, false, 3}}, 0, "c.."},
};

class Scan : public testing::TestWithParam<Case> {};

TEST_P(Scan, EventsFollowTheHoldsScanByScan) {
    const Case& c = GetParam();
    EXPECT_EQ(events(c.holds, c.direction), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Holds, Scan, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Scan, CountersWrapAtTheirWidths) {
    sim::Machine m;
    sim::MachineScope scope(m);
    PAD_Init();
    downtime = 65535;
    lastbuttonpressed = 1;
    reset_held = 1;
    reset_timepressed = 65535;
    m.input().set(0, kDown);
    m.input().set_reset(true);
    PAD_ScanPads();
    Scan_Pad_Tolvane();
    EXPECT_EQ(downtime, 0u);
    EXPECT_EQ(reset_timepressed, 0u);
    EXPECT_EQ(reset_held, 1u);
}

} // namespace
