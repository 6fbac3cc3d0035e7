// loader_text's driver run on a simulated console and steered by what it writes: the console
// text so far, steps that each act once a text has appeared, and presses scheduled by frame.
#pragma once

#include "platform/gctypes.h"
#include "sim/fault.h"
#include "sim/machine.h"
#include "tests/support/console_text.h"
#include "tests/support/text.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

// The driver's main, renamed for the host build.
int console_main();

namespace loader_text_test {

using support::console_text;
using support::count_of;

// The controller's button on port 1 down in frame at, let go two frames later.
inline void pad_press(sim::Machine& m, u64 at, u16 button) {
    m.input().set_at(at, 0, button);
    m.input().set_at(at + 2, 0, 0);
}

// One step: once the console text after the previous step's match holds `text`, `act` runs
// with that frame's number.
struct Step {
    std::string text;
    std::function<void(u64)> act;
};

struct StepRun {
    // What runs in a later frame's retrace, by frame number: steps schedule their acts here.
    std::map<u64, std::function<void()>> later;

    // Runs the driver on m until the run ends or frame limit is reached; true if every step was
    // reached.
    bool run_steps(sim::Machine& m, std::vector<Step> steps, u64 limit) {
        size_t step = 0;
        size_t from = 0;
        m.on_retrace([&] {
            const u64 frame = m.clock().frame();
            if (const auto it = later.find(frame); it != later.end()) {
                it->second();
            }
            const std::string t = console_text(m);
            if (step < steps.size()) {
                const size_t at = t.find(steps[step].text, from);
                if (at != std::string::npos) {
                    from = at + steps[step].text.size();
                    steps[step++].act(frame);
                }
            }
            if (frame >= limit) {
                throw sim::RunEnd{1};
            }
        });
        EXPECT_THROW(console_main(), sim::RunEnd);
        return step == steps.size();
    }
};

} // namespace loader_text_test
