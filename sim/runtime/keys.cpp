#include "sim/runtime/keys.h"

#include "platform/pad.h"
#include "sim/bluetooth/wiimote_reports.h"
#include "sim/fault.h"
#include "sim/runtime/run.h"

#include <algorithm>
#include <limits>

namespace sim::runtime {

namespace {

// The end of a hold whose release hasn't come yet: later than any real frame.
constexpr u64 kHeld = std::numeric_limits<u64>::max();
// Zero is no button bit, so it can mark Reset; callers must tell it from nullopt.
constexpr u16 kResetButton = 0;

// Letters in either case are the same key.
int lower_case(int key) {
    return key >= 'A' && key <= 'Z' ? key - 'A' + 'a' : key;
}

} // namespace

std::vector<std::string_view> key_help(unsigned controls) {
    struct Entry {
        unsigned controls; // 0: shown for every program
        std::string_view text;
    };
    constexpr Entry kEntries[] = {
        {0, "arrows: pad"},
        {0, "a/Enter: A"},
        {0, "space: Start"},
        {kZAndReset, "z: Z"},
        {kZAndReset, "r: Reset"},
        {0, "q: quit"},
        {kWiimote, "Wii Remote 1: ijkl pad, x A, c B, 1 2, + -, h HOME, s sync"},
    };
    std::vector<std::string_view> help;
    for (const Entry& e : kEntries) {
        if (e.controls == 0 || (e.controls & controls) != 0) {
            help.push_back(e.text);
        }
    }
    return help;
}

std::optional<u16> Keys::control(int key) {
    switch (key) {
    case kKeyUp:
        return PAD_BUTTON_UP;
    case kKeyDown:
        return PAD_BUTTON_DOWN;
    case kKeyRight:
        return PAD_BUTTON_RIGHT;
    case kKeyLeft:
        return PAD_BUTTON_LEFT;
    case 'a':
    case '\r':
    case '\n':
        return PAD_BUTTON_A;
    case ' ':
        return PAD_BUTTON_START;
    case 'z':
        return PAD_TRIGGER_Z;
    case 'r':
        return kResetButton;
    default:
        return std::nullopt;
    }
}

std::optional<u16> Keys::wiimote_control(int key) {
    switch (key) {
    case 'i':
        return bluetooth::wiimote::Up;
    case 'k':
        return bluetooth::wiimote::Down;
    case 'j':
        return bluetooth::wiimote::Left;
    case 'l':
        return bluetooth::wiimote::Right;
    case 'x':
        return bluetooth::wiimote::A;
    case 'c':
        return bluetooth::wiimote::B;
    case '1':
        return bluetooth::wiimote::One;
    case '2':
        return bluetooth::wiimote::Two;
    case '+':
    case '=':
        return bluetooth::wiimote::Plus;
    case '-':
        return bluetooth::wiimote::Minus;
    case 'h':
        return bluetooth::wiimote::Home;
    default:
        return std::nullopt;
    }
}

// A button's record is added the first time its key is looked up. Keys that share a button, such
// as a and Enter, share the record too.
Keys::Hold* Keys::hold(int key) {
    const auto find = [](Holds& holds, u16 button) -> Hold& {
        const auto it = std::find_if(holds.begin(), holds.end(),
                                     [button](const auto& b) { return b.first == button; });
        return it != holds.end() ? it->second : holds.emplace_back(button, Hold{}).second;
    };
    if (const auto button = control(key)) {
        return *button == kResetButton ? &reset_ : &find(buttons_, *button);
    }
    if (const auto button = wiimote_control(key)) {
        return &find(wiimote_, *button);
    }
    return nullptr;
}

void Keys::down(int key, u64 frame) {
    key = lower_case(key);
    if (key == 'q') {
        throw RunEnd{script::kDone};
    }
    if (key == '\x03') { // Ctrl-C
        throw RunEnd{script::kInterrupted};
    }
    if (key == 's') {
        sync_ = true;
    }
    Hold* h = hold(key);
    if (h == nullptr) {
        return;
    }
    if (h == &reset_ && repeat_frames_ != 0) {
        reset_tap(frame);
        return;
    }
    const u64 least = h == &reset_ ? kResetFrames : press_frames_;
    const bool repeat = repeat_frames_ != 0 && frame <= h->last + repeat_frames_;
    if (h->until > frame && !repeat) {
        // A new press of a held key: released for this frame, pressed again from the next.
        h->gap = frame;
        h->at_least = frame + 1 + least;
    } else {
        h->at_least = std::max(h->at_least, frame + least);
    }
    h->until = kHeld;
    h->last = frame;
}

void Keys::reset_tap(u64 frame) {
    Hold& h = reset_;
    if (h.until <= frame) {
        // Up: a press of its own, long enough for the repeat of a held key to come.
        h.gap = kNever;
        h.at_least = frame + kResetTapFrames;
    } else if (frame <= h.last + repeat_frames_) {
        // The repeat's pace: the key is held. A release planned after the press before is
        // called off, and the button stays down as long as the repeat goes on.
        if (h.gap > frame) {
            h.gap = kNever;
        }
        h.at_least = frame + kResetFrames;
    } else {
        // Down, after a pause: the repeat's first press or a tap of its own. Taken as a tap
        // (released for a frame, then pressed anew) unless the repeat's pace follows.
        h.gap = frame + repeat_frames_ + 1;
        h.at_least = h.gap + 1 + kResetTapFrames;
    }
    h.until = kHeld;
    h.last = frame;
}

void Keys::up(int key, u64 frame) {
    if (Hold* h = hold(lower_case(key))) {
        // A release before the minimum has passed takes effect only then: pressed at 10 with a
        // minimum of 3 and released at 11, the hold ends at 13.
        h->until = std::max(frame, h->at_least);
    }
}

u16 Keys::held(const Holds& holds, u64 frame) {
    u16 mask = 0;
    for (const auto& [button, h] : holds) {
        mask |= h.held(frame) ? button : 0;
    }
    return mask;
}

} // namespace sim::runtime
