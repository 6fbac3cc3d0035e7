/*
 * Gives the front ends their shared pieces: the text shown around the console's screen, a test for
 * whether the picture is more than text, and the pacing of frames in real time. The text functions
 * read the Machine and return empty strings when there is nothing to say, which status_lines()
 * uses to leave a line out. lay_out() and words() need no machine, and the options' help uses them
 * too.
 */
#include "sim/runtime/front_end.h"

#include "sim/runtime/keys.h"
#include "sim/runtime/screen.h"

#include <algorithm>
#include <cstdio>
#include <thread>
#include <utility>

namespace sim::runtime {

void Pacer::wait(u64 frame_us) {
    const auto now = std::chrono::steady_clock::now();
    due_ += std::chrono::microseconds(frame_us);
    // Lateness up to 250 ms is made up: due_ keeps its schedule, and sleeps return at once until
    // it lies ahead again. Past that the schedule restarts at now, so a 2 s stall is dropped.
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
                // Bit 0 is the leftmost LED: a value of 5 gives *-*-.
                line += (w->leds() >> led & 1) != 0 ? '*' : '-';
            }
            line += w->rumble() ? " rumble" : "";
        }
    }
    return line;
}

std::vector<std::string> status_lines(const Machine& machine, unsigned controls) {
    std::vector<std::string> lines;
    if (std::string remotes = (controls & kWiimote) != 0 ? wiimote_status(machine) : "";
        !remotes.empty()) {
        lines.push_back(std::move(remotes));
    }
    if (!machine.debug_line.empty()) {
        lines.push_back("program: " + machine.debug_line);
    }
    return lines;
}

size_t most_lines_below(const Machine& machine, unsigned controls) {
    const bool remotes = (controls & kWiimote) != 0 && !machine.wiimotes().empty();
    // The program's state, its debug output and the picture's line, and the Wii Remotes'.
    return 3 + (remotes ? 1 : 0);
}

std::vector<std::string> lay_out(std::span<const std::string_view> entries, size_t width,
                                 std::string_view space) {
    std::vector<std::string> lines;
    for (const std::string_view entry : entries) {
        // At width 10 with a space of 2, entries of 3 and 5 share a line (3 + 2 + 5 = 10). An
        // entry wider than width fails this test, so it reaches the branch that cuts it.
        if (!lines.empty() && lines.back().size() + space.size() + entry.size() <= width) {
            lines.back().append(space).append(entry);
        } else {
            lines.emplace_back(entry.substr(0, width));
        }
    }
    return lines;
}

std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    for (size_t at = 0; at < text.size();) {
        // Without the min, npos + 1 would wrap to 0 after the last word and the loop would start
        // over. A run of blanks gives end == at and adds no word.
        const size_t end = std::min(text.find(' ', at), text.size());
        if (end > at) {
            out.push_back(text.substr(at, end - at));
        }
        at = end + 1;
    }
    return out;
}

std::string program_state(const Machine& machine) {
    if (!machine.entered) {
        return "";
    }
    char line[80];
    std::snprintf(line, sizeof line, "started program at 0x%08X%s", *machine.entered,
                  machine.program_returned ? " returned to the loader" : "");
    return line;
}

bool shows_picture(Machine& machine, Picture& picture) {
    // As the TV shows it: through the mode records, or through the video interface's registers
    // where the program programs them itself.
    shown_picture(machine, picture);
    for (size_t i = 0; i < picture.rgb.size(); i += 3) {
        const u8 r = picture.rgb[i];
        // Grey levels other than 0 and 255 count as a picture, as does any colour.
        if (r != picture.rgb[i + 1] || r != picture.rgb[i + 2] || (r != 0 && r != 255)) {
            return true;
        }
    }
    return false;
}

} // namespace sim::runtime
