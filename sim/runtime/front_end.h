// A front end of an interactive run: it shows the console's picture or text and works the
// console's controls. The runtime calls it at every retrace: poll, then present.
#pragma once

#include "platform/gctypes.h"
#include "sim/machine.h"
#include "sim/runtime/screen.h"

#include <chrono>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sim::runtime {

class FrontEnd {
  public:
    virtual ~FrontEnd() = default;

    // Takes in what the user did since the last frame. Throws RunEnd{0} when the user quits.
    virtual void poll(u64 frame) = 0;
    // Controller port 1 and the Reset button as the user holds them.
    virtual u16 buttons() const = 0;
    virtual bool reset() const = 0;
    // Wii Remote 1's buttons as the user holds them, and whether its sync button was pressed
    // since the last call.
    virtual u16 wiimote_buttons() const = 0;
    virtual bool take_sync() = 0;
    // Shows the frame, then sleeps until it is due in real time.
    virtual void present(Machine& machine, u64 frame_us) = 0;
};

// One line of what the Wii Remotes show, for a status line: "Wii Remote 1: LEDs *--- rumble",
// "2: not connected", "3: off"; empty without Wii Remotes.
std::string wiimote_status(const Machine& machine);
// The lines a front end shows under the console's screen: the Wii Remotes' when there are any
// and the program reads them (controls has kWiimote), and the started program's last line of
// debug output once it has written one.
std::vector<std::string> status_lines(const Machine& machine, unsigned controls);
// The most lines the terminal shows under the console's screen in a run of machine: the status
// lines, what became of a started program, and where a picture shows.
size_t most_lines_below(const Machine& machine, unsigned controls);
// What became of the program the loader handed over to: "started program at 0x80004000",
// "... returned to the loader"; empty before the hand-over.
std::string program_state(const Machine& machine);
// Whether the TV shows a picture: a pixel that the text console, which paints white on black,
// never paints. picture is the caller's, kept from one call to the next, so that a picture
// unchanged since is not converted again.
bool shows_picture(Machine& machine, Picture& picture);

// entries laid out in lines of at most width columns, as many on a line as fit, space between
// two; an entry wider than a line is cut.
std::vector<std::string> lay_out(std::span<const std::string_view> entries, size_t width,
                                 std::string_view space);
// The words of text, split at its blanks.
std::vector<std::string_view> words(std::string_view text);

// Real time that follows virtual time, a frame at a time.
class Pacer {
  public:
    // Sleeps until a frame of frame_us after the last one is due. After a stall (a suspended
    // terminal, a window being dragged) it catches up instead of rushing through the frames
    // it missed.
    void wait(u64 frame_us);

  private:
    std::chrono::steady_clock::time_point due_ = std::chrono::steady_clock::now();
};

} // namespace sim::runtime
