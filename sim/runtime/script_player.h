// The player of input scripts (sim/script/script.h) on the simulated console: one step per
// retrace, the buttons it holds read by the run's input.
#pragma once

#include "platform/gctypes.h"
#include "sim/machine.h"
#include "sim/script/script.h"

#include <array>
#include <string>
#include <vector>

namespace sim::runtime {

// Plays a script on a machine, one step per retrace.
class ScriptPlayer {
  public:
    static constexpr u64 kWaitFrames = 600;

    ScriptPlayer(Machine& machine, std::vector<script::Command> commands);

    // The retrace of frame: carries the script on as far as it goes this frame. Throws RunEnd
    // at quit (kDone), at a wait's time-out (kWaitTimedOut) and when a card cannot be inserted
    // or a Wii Remote is not there (kBadOptions).
    void step(u64 frame);
    bool done() const { return next_ == commands_.size(); }
    // A wait is running: a run ended now has not seen what it waits for.
    bool waiting() const { return !done() && commands_[next_].op == script::Op::Wait; }
    // What the script holds down now, on the controllers and on the Wii Remotes.
    const std::array<u16, 4>& buttons() const { return buttons_; }
    const std::array<u16, 4>& wiimote_buttons() const { return wiimote_buttons_; }
    bool reset() const { return reset_; }
    // Why the run ended, when the script ended it with a failure.
    const std::string& message() const { return message_; }

  private:
    // Runs the current command t frames after it began; true once it is over.
    bool run(const script::Command& c, u64 t);
    [[noreturn]] void fail(int status, const script::Command& c, const std::string& why);
    // Whether text is on the screen, or in a line a program reported after the one the
    // previous wait matched (that line is passed then).
    bool shows(const std::string& text);
    // The Wii Remote a command names; the run fails (kBadOptions) when there is none.
    bluetooth::Wiimote& wiimote(const script::Command& c);

    Machine& machine_;
    std::vector<script::Command> commands_;
    size_t next_ = 0;
    u64 started_ = 0; // frame at which the current command began
    bool begun_ = false;
    std::array<u16, 4> buttons_{};
    std::array<u16, 4> wiimote_buttons_{};
    bool reset_ = false;
    std::string message_;
    size_t reports_seen_ = 0; // the machine's reports up to the one a wait last matched
};

} // namespace sim::runtime
