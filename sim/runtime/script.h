// Input scripts: what happens at the console's controls during a run, frame by frame.
//
//   frames N                  let N frames pass
//   press BUTTON [PORT]       BUTTON down for 2 frames, then up for 2 (BUTTON may be A+Z)
//   hold BUTTON FRAMES [PORT] BUTTON down for FRAMES frames
//   reset FRAMES              the Reset button down for FRAMES frames
//   wait "TEXT" [FRAMES]      until the screen shows TEXT (default 600 frames, then failure),
//                             or a program reports it on its text channel (the USB Gecko,
//                             console_sim's OSReport) after the line the previous wait saw
//   eject                     take the SD card out
//   insert [IMAGE]            put a card in (default: the --sd image)
//   quit                      end the run
//   wiimote K sync            Wii Remote K's sync button: found for 20 seconds
//   wiimote K press BUTTON    its BUTTON down for 2 frames, then up for 2
//   wiimote K hold BUTTON FRAMES
//   wiimote K off             its power button: its link goes
//   wiimote K attach nunchuk|classic|guitar
//   wiimote K detach
//
// BUTTON: A B X Y Z START UP DOWN LEFT RIGHT; PORT 1-4 (default 1); a Wii Remote's BUTTON: A B
// ONE TWO PLUS MINUS HOME UP DOWN LEFT RIGHT; K 1-4. Blank lines and lines starting with '#'
// are ignored.
#pragma once

#include "platform/gctypes.h"
#include "sim/machine.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace sim::runtime {

enum class Op {
    Frames,
    Press,
    Hold,
    Reset,
    Wait,
    Eject,
    Insert,
    Quit,
    WiimoteSync,
    WiimotePress,
    WiimoteHold,
    WiimoteOff,
    WiimoteAttach,
    WiimoteDetach,
};

struct Command {
    Op op;
    int line;       // in the script, for messages
    u64 frames = 0; // Frames, Hold, Reset: how long; Wait: the time-out, 0 for the player's own
    u16 buttons = 0;
    int port = 0;     // 0-3: the controller port, or the Wii Remote (Wiimote...)
    std::string text; // Wait: the text; Insert: the image; WiimoteAttach: the extension
};

struct Script {
    std::vector<Command> commands;
    std::string error; // empty, or the first line that could not be read and why
};

// Reads a script. default_image is what a bare "insert" puts in (empty: none, an error).
Script parse_script(std::string_view text, const std::string& default_image);

// Plays a script on a machine, one step per retrace.
class ScriptPlayer {
  public:
    static constexpr u64 kWaitFrames = 600;

    ScriptPlayer(Machine& machine, std::vector<Command> commands);

    // The retrace of frame: carries the script on as far as it goes this frame. Throws RunEnd
    // at quit (status 0), at a wait's time-out (1) and when a card cannot be inserted (2).
    void step(u64 frame);
    bool done() const { return next_ == commands_.size(); }
    // A wait is running: a run ended now has not seen what it waits for.
    bool waiting() const { return !done() && commands_[next_].op == Op::Wait; }
    // What the script holds down now, on the controllers and on the Wii Remotes.
    const std::array<u16, 4>& buttons() const { return buttons_; }
    const std::array<u16, 4>& wiimote_buttons() const { return wiimote_buttons_; }
    bool reset() const { return reset_; }
    // Why the run ended, when the script ended it with a failure.
    const std::string& message() const { return message_; }

  private:
    // Runs the current command t frames after it began; true once it is over.
    bool run(const Command& c, u64 t);
    [[noreturn]] void fail(int status, const Command& c, const std::string& why);
    // Whether text is on the screen, or in a line a program reported after the one the
    // previous wait matched (that line is passed then).
    bool shows(const std::string& text);
    // The Wii Remote a command names; the run fails (status 2) when there is none.
    bluetooth::Wiimote& wiimote(const Command& c);

    Machine& machine_;
    std::vector<Command> commands_;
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
