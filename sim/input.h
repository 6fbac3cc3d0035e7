// The controls of the simulated console: GameCube controllers in ports 1 to 4 and the Reset
// button. What is pressed comes from a script, a front end's keyboard or a test; the program
// sees it through its scans.
#pragma once

#include "platform/gctypes.h"

#include <array>
#include <cstddef>
#include <vector>

namespace sim {

class Input {
  public:
    static constexpr int kPorts = 4;

    // reset_down: the machine's Reset button state, which the PI register reads.
    explicit Input(bool& reset_down) : reset_down_(reset_down) {}

    // The buttons pressed on port (0-3) from now on, as the next scan sees them.
    void set(int port, u16 buttons);
    void set_reset(bool down) { reset_down_ = down; }

    // From retrace number frame on, port's buttons are buttons (or, for set_reset_at, the
    // Reset button is down or up): input laid out ahead for a run.
    void set_at(u64 frame, int port, u16 buttons);
    void set_reset_at(u64 frame, bool down);
    // Applies what was laid out for retraces up to frame; the machine calls it at each one.
    void on_retrace(u64 frame);

    // The controller library: scans see nothing until it is initialised.
    void init() { initialised_ = true; }
    void scan();
    // A program that reads the serial interface's registers itself read a controller's buttons:
    // a scan, as scans() counts them.
    void polled() { ++scans_; }
    // Port's buttons pressed now, as the hardware polls them.
    u16 pressed(int port) const;
    // Port's buttons at the last scan, and those among them that were up at the scan before.
    u16 held(int port) const;
    u16 down(int port) const;
    // Scans made so far: a program that scans is reading its controls (a menu, a prompt).
    u64 scans() const { return scans_; }

  private:
    static constexpr int kResetPort = -1;
    struct Change {
        u64 frame;
        int port; // kResetPort for the Reset button
        u16 buttons;
    };

    bool& reset_down_;
    bool initialised_ = false;
    u64 scans_ = 0;
    std::array<u16, kPorts> pressed_{};
    std::array<u16, kPorts> held_{};
    std::array<u16, kPorts> previous_{};
    std::vector<Change> changes_;
};

} // namespace sim
