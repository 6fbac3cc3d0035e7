// The terminal front end: the console's text screen drawn live in the host's terminal, keys
// read raw from it (sim/runtime/keys.h), frames paced at the TV's rate.
#pragma once

#include "platform/gctypes.h"
#include "sim/machine.h"
#include "sim/runtime/front_end.h"
#include "sim/runtime/keys.h"

#include <string>
#include <termios.h>
#include <vector>

namespace sim::runtime {

// What the terminal shows, a line each: the console's text rows (or, in a terminal too small
// for them, a message that says so), the lines under them, the keys last.
struct TerminalScreen {
    std::vector<std::string> lines;
    size_t keys; // the last lines, the keys
};

// The terminal's lines for a terminal of rows and cols, the keys those of controls; picture as
// shows_picture() keeps it. The terminal must have room for the most lines the run can show
// under the console's screen, so that it is asked for one size once, not a larger one when a
// started program adds its lines.
TerminalScreen terminal_screen(Machine& machine, int rows, int cols, Picture& picture,
                               unsigned controls);

class Terminal final : public FrontEnd {
  public:
    // Takes the terminal over: raw keys, its alternate screen. ok() tells whether it could.
    // controls: the program's (sim/runtime/keys.h), whose keys it shows.
    explicit Terminal(unsigned controls);
    // Gives the terminal back as it was.
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    bool ok() const { return ok_; }

    // Reads the keys typed since the last frame.
    void poll(u64 frame) override;
    u16 buttons() const override { return keys_.buttons(frame_); }
    bool reset() const override { return keys_.reset(frame_); }
    u16 wiimote_buttons() const override { return keys_.wiimote_buttons(frame_); }
    bool take_sync() override { return keys_.take_sync(); }
    // Draws the screen if it changed.
    void present(Machine& machine, u64 frame_us) override;

  private:
    void put(const std::string& text) const;

    unsigned controls_;
    bool ok_ = false;
    termios saved_{};
    u64 frame_ = 0;
    Keys keys_;
    std::string pending_; // bytes of an escape sequence not yet complete
    std::vector<std::string> drawn_;
    Picture picture_; // the one shown, as last converted
    Pacer pacer_;
};

} // namespace sim::runtime
