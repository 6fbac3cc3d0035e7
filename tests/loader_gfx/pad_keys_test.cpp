// loader_gfx's menu scan fed by the terminal front end's keys: r held in a terminal, whose key
// repeat starts late, is one long press that chooses; a tap steps. (The front ends are built for
// the host only.)
#include "loader_gfx/pad.h"
#include "platform/pad.h"
#include "sim/machine.h"
#include "sim/runtime/keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// r typed in a terminal, the terminal's key repeat after delay_s, 25 presses a second, for
// held_s (a tap when 0), read by the menu scan by scan on a 59.94 Hz console: its events with the
// '.' left out.
std::string terminal_r(double delay_s, double held_s) {
    sim::Machine m;
    sim::MachineScope scope(m);
    pad_test_reset();
    PAD_Init();
    sim::runtime::Keys keys(8, 3); // as the terminal makes them
    std::vector<u64> taps{1};
    for (double t = delay_s; held_s > 0 && t <= held_s; t += 1 / 25.0) {
        taps.push_back(1 + static_cast<u64>(t * 59.94));
    }
    std::string out;
    for (u64 frame = 1; frame < 400; ++frame) {
        if (std::find(taps.begin(), taps.end(), frame) != taps.end()) {
            keys.tap('r', frame);
        }
        m.input().set_reset(keys.reset(frame));
        PAD_ScanPads();
        Scan_Pad_Tolvane();
        if (choose_requested() && (out.empty() || out.back() != 'c')) {
            out += 'c'; // a choice is made at its first scan
        } else if (move_down_requested()) {
            out += 'd';
        }
    }
    return out;
}

TEST(Scan, RHeldInTheTerminalChoosesWhateverItsRepeatDelayAndATapSteps) {
    // Held 2 s: the long press chooses, and nothing steps the cursor before it (a program is
    // started at the first choice).
    for (const double delay : {0.25, 0.5, 0.66, 1.0}) {
        EXPECT_EQ(terminal_r(delay, 2.0).substr(0, 1), "c") << delay;
    }
    EXPECT_EQ(terminal_r(0, 0), "d");
}

} // namespace
