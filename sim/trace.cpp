/*
 * Stamps an event with frame and time, then hands it to the file, to memory or to both.
 */
#include "sim/trace.h"

namespace sim {

void Trace::add(json event, u64 us) {
    if (!active()) {
        return;
    }
    event["frame"] = clock_.frame();
    event["us"] = us;
    if (file_.is_open()) {
        // Malformed UTF-8 is replaced, since dump would otherwise throw on it.
        file_ << event.dump(-1, ' ', false, json::error_handler_t::replace) << '\n';
    }
    if (keep_) {
        // Comes after the write, because the move gives event away.
        events_.push_back(std::move(event));
    }
}

std::vector<json> Trace::of(const std::string& kind) const {
    std::vector<json> out;
    for (const auto& e : events_) {
        if (e.value("ev", "") == kind) {
            out.push_back(e);
        }
    }
    return out;
}

bool Trace::open_file(const std::string& path) {
    file_.open(path, std::ios::out | std::ios::trunc);
    return file_.is_open();
}

} // namespace sim
