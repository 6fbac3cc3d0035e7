/*
 * Button states move from live to held to previous: set(), called directly or for a queued change
 * once its retrace comes, writes the live one, and scan() shifts them along once initialised.
 */
#include "sim/input.h"

#include <algorithm>

namespace sim {

namespace {

bool valid(int port) {
    return port >= 0 && port < Input::kPorts;
}

} // namespace

void Input::set(int port, u16 buttons) {
    if (valid(port)) {
        pressed_[static_cast<size_t>(port)] = buttons;
    }
}

void Input::set_at(u64 frame, int port, u16 buttons) {
    changes_.push_back({frame, port, buttons});
}

void Input::set_reset_at(u64 frame, bool down) {
    changes_.push_back({frame, kResetPort, static_cast<u16>(down)});
}

void Input::on_retrace(u64 frame) {
    // Changes apply in the order they were laid out, so a later one for the same frame wins.
    const auto due = [frame](const Change& c) { return c.frame <= frame; };
    for (const Change& c : changes_) {
        if (!due(c)) {
            continue;
        }
        // Tested first because set() drops the Reset button's port, -1, as out of range.
        if (c.port == kResetPort) {
            set_reset(c.buttons != 0);
        } else {
            set(c.port, c.buttons);
        }
    }
    // A change left in the list would be applied again at the next retrace, undoing a newer set().
    std::erase_if(changes_, due);
}

void Input::scan() {
    if (!initialised_) {
        return;
    }
    // previous_ takes the old held_ first, or down() would find nothing new.
    previous_ = held_;
    held_ = pressed_;
    ++scans_;
}

u16 Input::pressed(int port) const {
    return valid(port) ? pressed_[static_cast<size_t>(port)] : 0;
}

u16 Input::held(int port) const {
    return valid(port) ? held_[static_cast<size_t>(port)] : 0;
}

// Held 0x0300 after 0x0100 gives 0x0200.
u16 Input::down(int port) const {
    return valid(port) ? held_[static_cast<size_t>(port)] & ~previous_[static_cast<size_t>(port)]
                       : 0;
}

} // namespace sim
