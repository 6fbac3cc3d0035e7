// The terminal front end: the console's text screen drawn live in the host's terminal, keys
// read raw from it, frames paced at the TV's rate.
//
//   arrows: control pad    a or Enter: A    s: Start    z: Z    r: Reset button    q: quit
#pragma once

#include "platform/gctypes.h"
#include "sim/machine.h"

#include <chrono>
#include <string>
#include <termios.h>
#include <vector>

namespace sim::runtime {

class Terminal {
  public:
    // Takes the terminal over: raw keys, its alternate screen. ok() tells whether it could.
    Terminal();
    // Gives the terminal back as it was.
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    bool ok() const { return ok_; }

    // Reads the keys typed since the last frame. Throws RunEnd{0} at q.
    void poll(u64 frame);
    // Controller port 1 and the Reset button as the keys hold them.
    u16 buttons() const;
    bool reset() const { return reset_until_ > frame_; }

    // Draws the screen if it changed, then sleeps until the frame is due in real time.
    void present(Machine& machine, u64 frame_us);

  private:
    void key(u16 button);
    void put(const std::string& text) const;

    bool ok_ = false;
    termios saved_{};
    u64 frame_ = 0;
    // Keys have no release in a terminal: a key holds its button for a few frames, and the
    // terminal's own repeat keeps it held.
    std::vector<std::pair<u16, u64>> held_; // button, frame it is released at
    u64 reset_until_ = 0;
    std::string pending_; // bytes of an escape sequence not yet complete
    std::vector<std::string> drawn_;
    std::string drawn_status_;
    std::chrono::steady_clock::time_point due_;
};

} // namespace sim::runtime
