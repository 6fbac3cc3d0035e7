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
//
// The language alone, with no machine: the simulator's runtime plays it on the simulated console
// (sim/runtime/script_player.h), dolphin_run on Dolphin's controller 1.
#pragma once

#include "platform/gctypes.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim::bluetooth::wiimote {
enum class Extension; // sim/bluetooth/wiimote_reports.h
} // namespace sim::bluetooth::wiimote

namespace sim::script {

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

// The extension a WiimoteAttach command names (nunchuk, classic, guitar), none for another name.
std::optional<bluetooth::wiimote::Extension> extension_named(std::string_view name);

} // namespace sim::script
