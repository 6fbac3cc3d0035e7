// The keyboard of the front ends: which key works which of the console's controls, and how long
// a key holds its button. The terminal and the window read keys differently (bytes from a raw
// terminal, key events from the window system) and share this.
//
//   arrows: control pad    a or Enter: A    space: Start    z: Z    r: Reset button    q: quit
//   Wii Remote 1: i j k l its pad, x A, c B, 1 ONE, 2 TWO, + PLUS, - MINUS, h HOME, s sync
//
// Letters work in either case.
#pragma once

#include "platform/gctypes.h"

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace sim::runtime {

// A key: a character (as the terminal reads it; the window system's key codes for printable
// keys are the same), or one of the arrows below.
enum : int { kKeyUp = 0x100, kKeyDown, kKeyRight, kKeyLeft };

// The controls a program reads beyond controller 1's pad, A and Start (which a started program
// may read too), as flags: its key lines and help show only the keys of these.
enum Controls : unsigned {
    kZAndReset = 1, // Z and the Reset button (loader_gfx)
    kWiimote = 2,   // Wii Remote 1 (loader_text)
    kAllControls = kZAndReset | kWiimote,
};

// The keys of controls, an entry each, for the terminal's lines of keys and the options' help.
std::vector<std::string_view> key_help(unsigned controls);

// The controls that the keys hold down: controller port 1, the Reset button and Wii Remote 1.
// Letters work in either case (Caps Lock, Shift).
class Keys {
  public:
    // A key that goes down holds its button for at least press_frames frames (the Reset button
    // for kResetFrames), so the program's scans see a press however short it was. A new press
    // of a key whose button is still held releases the button for one frame and presses it
    // again, so that every press is one the program sees; but a press within repeat_frames of
    // the key's last one is the terminal's own key repeat, which keeps the button held.
    //
    // With repeat_frames (the terminal, which tells no release) a tap of r holds the Reset
    // button for kResetTapFrames, longer than a terminal's repeat delay, so that the first
    // repeat of a held r finds it still down: holding r is one long press however late the
    // repeat starts. A press of r while the button is down is that repeat when the next one
    // follows within repeat_frames; when none does it was a tap of its own, and the button is
    // released for a frame and pressed again.
    explicit Keys(u64 press_frames, u64 repeat_frames = 0)
        : press_frames_(press_frames), repeat_frames_(repeat_frames) {}

    static constexpr u64 kResetFrames = 30;
    // 1.1 s at 59.94 Hz (1.3 s in PAL): above the longest key-repeat delay a terminal is set to
    // (1 s), below loader_gfx's long press (90 scans), so a tap stays a tap.
    static constexpr u64 kResetTapFrames = 66;

    // key went down at frame: held until up() says it was released. Throws RunEnd{kDone} at q
    // and RunEnd{kInterrupted} at Ctrl-C.
    void down(int key, u64 frame);
    // key was released at frame; its button stays down for the rest of its press.
    void up(int key, u64 frame);
    // A key whose release is never seen: down, held for its press, then up.
    void tap(int key, u64 frame) {
        down(key, frame);
        up(key, frame);
    }

    u16 buttons(u64 frame) const { return held(buttons_, frame); }
    bool reset(u64 frame) const { return reset_.held(frame); }
    u16 wiimote_buttons(u64 frame) const { return held(wiimote_, frame); }
    // Whether Wii Remote 1's sync button was pressed since the last call.
    bool take_sync() { return std::exchange(sync_, false); }

  private:
    struct Hold {
        u64 until = 0;    // the frame it is released at
        u64 at_least = 0; // the end of its shortest press
        u64 last = 0;     // the frame of its key's last press
        u64 gap = kNever; // a frame it is released in between two presses
        bool held(u64 frame) const { return until > frame && frame != gap; }
    };
    static constexpr u64 kNever = ~u64{0};
    using Holds = std::vector<std::pair<u16, Hold>>;
    // The control a key works: a controller button, or 0 for the Reset button; nullopt for a
    // key that works none. wiimote_control: the Wii Remote button it works.
    static std::optional<u16> control(int key);
    static std::optional<u16> wiimote_control(int key);
    // The hold of key's button, or null for a key that holds none.
    Hold* hold(int key);
    static u16 held(const Holds& holds, u64 frame);
    // A press of r in the terminal (above).
    void reset_tap(u64 frame);

    u64 press_frames_;
    u64 repeat_frames_;
    Holds buttons_;
    Holds wiimote_;
    Hold reset_;
    bool sync_ = false;
};

} // namespace sim::runtime
