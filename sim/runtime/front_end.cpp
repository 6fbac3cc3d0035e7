#include "sim/runtime/front_end.h"

#include <thread>
#include <utility>

namespace sim::runtime {

void Pacer::wait(u64 frame_us) {
    const auto now = std::chrono::steady_clock::now();
    due_ += std::chrono::microseconds(frame_us);
    if (now - due_ > std::chrono::milliseconds(250)) {
        due_ = now;
    }
    std::this_thread::sleep_until(due_);
}

std::string wiimote_status(const Machine& machine) {
    std::string line;
    for (const bluetooth::Wiimote* w : machine.wiimotes()) {
        line += line.empty() ? "Wii Remote " : "   ";
        line += std::to_string(w->number()) + ": ";
        if (!w->on()) {
            line += "off";
        } else if (!w->connected()) {
            line += "not connected";
        } else {
            line += "LEDs ";
            for (int led = 0; led < 4; ++led) {
                line += (w->leds() >> led & 1) != 0 ? '*' : '-';
            }
            line += w->rumble() ? " rumble" : "";
        }
    }
    return line;
}

std::vector<std::string> status_lines(const Machine& machine) {
    std::vector<std::string> lines;
    if (std::string remotes = wiimote_status(machine); !remotes.empty()) {
        lines.push_back(std::move(remotes));
    }
    if (!machine.debug_line.empty()) {
        lines.push_back("program: " + machine.debug_line);
    }
    return lines;
}

} // namespace sim::runtime
