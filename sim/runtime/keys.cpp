#include "sim/runtime/keys.h"

#include "platform/pad.h"
#include "sim/fault.h"

#include <algorithm>
#include <limits>

namespace sim::runtime {

namespace {

constexpr u64 kHeld = std::numeric_limits<u64>::max();
constexpr u16 kResetButton = 0;

} // namespace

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
    case 's':
        return PAD_BUTTON_START;
    case 'z':
        return PAD_TRIGGER_Z;
    case 'r':
        return kResetButton;
    default:
        return std::nullopt;
    }
}

Keys::Hold& Keys::hold(u16 button) {
    if (button == kResetButton) {
        return reset_;
    }
    const auto it = std::find_if(buttons_.begin(), buttons_.end(),
                                 [button](const auto& b) { return b.first == button; });
    return it != buttons_.end() ? it->second : buttons_.emplace_back(button, Hold{}).second;
}

void Keys::down(int key, u64 frame) {
    if (key == 'q' || key == '\x03') { // Ctrl-C
        throw RunEnd{0};
    }
    if (const auto button = control(key)) {
        Hold& h = hold(*button);
        h.until = kHeld;
        h.at_least = frame + (*button == kResetButton ? kResetFrames : press_frames_);
    }
}

void Keys::up(int key, u64 frame) {
    if (const auto button = control(key)) {
        Hold& h = hold(*button);
        h.until = std::max(frame, h.at_least);
    }
}

u16 Keys::buttons(u64 frame) const {
    u16 mask = 0;
    for (const auto& [button, h] : buttons_) {
        mask |= h.until > frame ? button : 0;
    }
    return mask;
}

} // namespace sim::runtime
